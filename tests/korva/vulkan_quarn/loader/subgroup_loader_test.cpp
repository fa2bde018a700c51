// Subgroup operations of compute kernels through the real Vulkan loader on one generation (the
// scenario ctest gives), their results read back and checked against a host model: elect and
// broadcast-first with every lane and with lanes left out, and broadcasts from a lane the push
// constant names, of scalars and vectors; ballots and their bit counts and searches, and
// broadcasts from a constant lane and a named one of signed integers, booleans, 64-bit integers
// and doubles, and of 8- and 16-bit integers where the device has them; and a table of types (8-,
// 16-, 32- and 64-bit integers, halves, floats, doubles, booleans, and vectors of them) each
// broadcast from constant lanes, from a lane read from the buffer, from the first live lane with
// and without lanes left out, and shuffled from a neighbouring lane, on every generation that
// has the type. The kernels find the first live lane at run time, so a dispatch that korva-sim
// cannot run shows here as a hang with its reason.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <map>
#include <utility>
#include <vector>

#include "compute_kernel.h"
#include "subgroup_ballot_types_comp.spv.h"
#include "subgroup_broadcast_comp.spv.h"
#include "subgroup_lanes_u8.spv.h"
#include "subgroup_lanes_i8.spv.h"
#include "subgroup_lanes_u8vec4.spv.h"
#include "subgroup_lanes_u16.spv.h"
#include "subgroup_lanes_i16.spv.h"
#include "subgroup_lanes_i16vec3.spv.h"
#include "subgroup_lanes_u32.spv.h"
#include "subgroup_lanes_i32.spv.h"
#include "subgroup_lanes_uvec3.spv.h"
#include "subgroup_lanes_f32.spv.h"
#include "subgroup_lanes_vec2.spv.h"
#include "subgroup_lanes_f16.spv.h"
#include "subgroup_lanes_f16vec4.spv.h"
#include "subgroup_lanes_u64.spv.h"
#include "subgroup_lanes_i64.spv.h"
#include "subgroup_lanes_u64vec2.spv.h"
#include "subgroup_lanes_f64.spv.h"
#include "subgroup_lanes_dvec2.spv.h"
#include "subgroup_lanes_bool.spv.h"
#include "subgroup_lanes_bvec2.spv.h"
#include "subgroup_small_types_comp.spv.h"
#include "transfer_device.h"

namespace {

// As subgroup_broadcast.comp and subgroup_ballot_types.comp lay out their buffer: the inputs,
// then a record of `record` (or `ballot_record`) words per invocation.
constexpr uint32_t group_size = 40, groups = 2, invocations = group_size * groups, record = 12, ballot_record = 17;
constexpr uint32_t buffer_words = invocations + invocations * ballot_record;

uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// What one invocation reported about itself and its subgroup.
struct lane_record {
   uint32_t size, id, subgroup, elect, elect_some, first_some, first_half, lane_value, pair_x, pair_y, first_y,
      first_z;
};

class Subgroups : public transfer_device {
 protected:
   compute_kernel broadcast, ballots, small_types;
   bool has_small_types = false;
   VkBuffer data = VK_NULL_HANDLE;

   void SetUp() override
   {
      transfer_device::SetUp();
      if (HasFatalFailure())
         return;
      data = buffer(4ull * buffer_words, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      broadcast.create(device, subgroup_broadcast_comp, sizeof(subgroup_broadcast_comp),
                       VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
      broadcast.write(data);
      ballots.create(device, subgroup_ballot_types_comp, sizeof(subgroup_ballot_types_comp),
                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
      ballots.write(data);
      VkPhysicalDeviceVulkan12Features have12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      VkPhysicalDeviceFeatures2 have = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &have12};
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &have);
      has_small_types = have12.shaderInt8 && have.features.shaderInt16 && have12.shaderSubgroupExtendedTypes;
      if (has_small_types) {
         small_types.create(device, subgroup_small_types_comp, sizeof(subgroup_small_types_comp),
                            VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
         small_types.write(data);
      }
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         broadcast.destroy();
         ballots.destroy();
         if (has_small_types)
            small_types.destroy();
      }
      transfer_device::TearDown();
   }

   uint32_t *words() { return reinterpret_cast<uint32_t *>(host(data)); }

   lane_record lane(uint32_t i)
   {
      lane_record r;
      static_assert(sizeof(r) == 4 * record, "one record per invocation");
      memcpy(&r, words() + invocations + i * record, sizeof(r));
      return r;
   }
};

// The words of a record as text, so that one comparison shows every field that differs.
std::string describe(const lane_record &r)
{
   char text[256];
   snprintf(text, sizeof(text),
            "size %u lane %u subgroup %u elect %u elect-some %u first-some 0x%x first-half 0x%x lane-value 0x%x "
            "pair 0x%x 0x%x first-yz 0x%x %u",
            r.size, r.id, r.subgroup, r.elect, r.elect_some, r.first_some, r.first_half, r.lane_value, r.pair_x,
            r.pair_y, r.first_y, r.first_z);
   return text;
}

uint32_t input(uint32_t i)
{
   return 0x1000u * (i + 1) + i * 7u;
}

// Each dispatch broadcasts from another lane; every subgroup has at least 8 live lanes.
TEST_F(Subgroups, ElectAndBroadcastsGiveTheFirstOrTheNamedLanesValue)
{
   for (uint32_t from : {0u, 5u, 7u}) {
      SCOPED_TRACE(testing::Message() << "broadcast from lane " << from);
      for (uint32_t i = 0; i < invocations; i++)
         words()[i] = input(i);
      memset(words() + invocations, 0xee, 4ull * invocations * record);
      const VkCommandBuffer cb = begin();
      broadcast.bind(cb, from);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups, 1, 1);
      run(cb);
      if (HasFailure())
         return;
      // The members of each subgroup by their lane, from the ids the invocations report (the
      // subgroup size is an upper bound: a kernel may run narrower than it).
      std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, uint32_t>> members;
      for (uint32_t i = 0; i < invocations; i++) {
         const lane_record r = lane(i);
         ASSERT_TRUE(r.size == 8 || r.size == 16 || r.size == 32) << r.size;
         ASSERT_LT(r.id, r.size) << "invocation " << i;
         const bool unique = members[{i / group_size, r.subgroup}].emplace(r.id, i).second;
         ASSERT_TRUE(unique)
            << "invocation " << i << " shares lane " << r.id << " of subgroup " << r.subgroup;
      }
      for (uint32_t i = 0; i < invocations; i++) {
         SCOPED_TRACE(testing::Message() << "invocation " << i);
         const lane_record r = lane(i);
         const std::map<uint32_t, uint32_t> &m = members[{i / group_size, r.subgroup}];
         const uint32_t first = m.begin()->second;
         // The lowest lane among those that take each divergent branch.
         uint32_t first_of_thirds = UINT32_MAX, first_of_quarters = UINT32_MAX;
         for (const auto &[id, at] : m) {
            if (at % group_size % 3 != 0 && first_of_thirds == UINT32_MAX)
               first_of_thirds = at;
            if (at % group_size % 4 != 0 && first_of_quarters == UINT32_MAX)
               first_of_quarters = at;
         }
         const uint32_t local = i % group_size;
         ASSERT_TRUE(m.count(from)) << "lane " << from << " is not live";
         const uint32_t named = m.at(from);
         lane_record want = r;
         want.elect = i == first ? 1u : 0u;
         want.elect_some = local % 3 == 0 ? 2u : i == first_of_thirds ? 1u : 0u;
         want.first_some = local % 4 == 0 ? 0xdeadu : input(first_of_quarters);
         want.first_half = float_bits(float(input(first)) * 0.5f);
         want.lane_value = input(named);
         want.pair_x = float_bits(float(input(named)));
         want.pair_y = float_bits(-float(named % group_size));
         want.first_y = input(first) ^ 0xffffu;
         want.first_z = first % group_size;
         EXPECT_EQ(describe(r), describe(want));
      }
   }
}

// The ballot kernel's record of one invocation.
struct ballot_lane {
   uint32_t size, id, subgroup, ballot_x, ballot_y, count, lsb, msb, extract, inverse, from_three, negated,
      first_odd, wide_lo, wide_hi, quarter_lo, quarter_hi;
};

std::string describe(const ballot_lane &r)
{
   char text[320];
   snprintf(text, sizeof(text),
            "ballot 0x%x 0x%x count %u lsb %u msb %u extract %u inverse %u lane-3 0x%x negated 0x%x first-odd %u "
            "wide 0x%x 0x%x quarter 0x%x 0x%x",
            r.ballot_x, r.ballot_y, r.count, r.lsb, r.msb, r.extract, r.inverse, r.from_three, r.negated, r.first_odd,
            r.wide_lo, r.wide_hi, r.quarter_lo, r.quarter_hi);
   return text;
}

// Each dispatch broadcasts from another named lane; every subgroup has at least 8 live lanes, so
// lane 3 is live in each.
TEST_F(Subgroups, BallotsAndBroadcastsOfEveryTypeFromAConstantAndANamedLane)
{
   for (uint32_t from : {0u, 6u}) {
      SCOPED_TRACE(testing::Message() << "broadcast from lane " << from);
      for (uint32_t i = 0; i < invocations; i++)
         words()[i] = input(i);
      memset(words() + invocations, 0xee, 4ull * invocations * ballot_record);
      const VkCommandBuffer cb = begin();
      ballots.bind(cb, from);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups, 1, 1);
      run(cb);
      if (HasFailure())
         return;
      std::vector<ballot_lane> lanes(invocations);
      memcpy(lanes.data(), words() + invocations, sizeof(ballot_lane) * invocations);
      static_assert(sizeof(ballot_lane) == 4 * ballot_record, "one record per invocation");
      std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, uint32_t>> members;
      for (uint32_t i = 0; i < invocations; i++) {
         const ballot_lane &r = lanes[i];
         ASSERT_TRUE(r.size == 8 || r.size == 16 || r.size == 32) << r.size;
         ASSERT_LT(r.id, r.size) << "invocation " << i;
         const bool unique = members[{i / group_size, r.subgroup}].emplace(r.id, i).second;
         ASSERT_TRUE(unique)
            << "invocation " << i << " shares lane " << r.id << " of subgroup " << r.subgroup;
      }
      for (uint32_t i = 0; i < invocations; i++) {
         SCOPED_TRACE(testing::Message() << "invocation " << i);
         const ballot_lane &r = lanes[i];
         const std::map<uint32_t, uint32_t> &m = members[{i / group_size, r.subgroup}];
         ASSERT_TRUE(m.count(from) && m.count(3)) << "lane " << from << " or 3 is not live";
         uint32_t voted = 0;
         for (const auto &[id, at] : m)
            if (at % group_size % 3 != 0)
               voted |= 1u << id;
         const uint32_t named = m.at(from), third = m.at(3), first = m.begin()->second;
         ballot_lane want = r;
         want.ballot_x = voted;
         want.ballot_y = 0;
         want.count = (uint32_t)__builtin_popcount(voted);
         want.lsb = voted ? (uint32_t)__builtin_ctz(voted) : UINT32_MAX;
         want.msb = voted ? 31u - (uint32_t)__builtin_clz(voted) : UINT32_MAX;
         want.extract = want.inverse = i % group_size % 3 != 0 ? 1u : 0u;
         want.from_three = input(third);
         want.negated = 0u - input(named);
         want.first_odd = first % group_size % 2;
         want.wide_lo = named % group_size;
         want.wide_hi = input(named);
         uint64_t quarter;
         const double q = double(input(third)) * 0.25;
         memcpy(&quarter, &q, 8);
         want.quarter_lo = uint32_t(quarter);
         want.quarter_hi = uint32_t(quarter >> 32);
         EXPECT_EQ(describe(r), describe(want));
      }
   }
}

// 16-bit broadcasts from a named lane and signed 8-bit ones from the first lane.
TEST_F(Subgroups, BroadcastsOfSmallIntegers)
{
   if (!has_small_types)
      GTEST_SKIP() << "the device has no 8- or 16-bit integers in subgroup operations";
   constexpr uint32_t small_record = 5;
   for (uint32_t from : {0u, 5u}) {
      SCOPED_TRACE(testing::Message() << "broadcast from lane " << from);
      for (uint32_t i = 0; i < invocations; i++)
         words()[i] = input(i) | (i % 3 == 0 ? 0x80u : 0u);
      memset(words() + invocations, 0xee, 4ull * invocations * small_record);
      const VkCommandBuffer cb = begin();
      small_types.bind(cb, from);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups, 1, 1);
      run(cb);
      if (HasFailure())
         return;
      const uint32_t *records = words() + invocations;
      std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, uint32_t>> members;
      for (uint32_t i = 0; i < invocations; i++) {
         const uint32_t *r = records + i * small_record;
         ASSERT_LT(r[1], r[0]) << "invocation " << i;
         const bool unique = members[{i / group_size, r[2]}].emplace(r[1], i).second;
         ASSERT_TRUE(unique) << "invocation " << i << " shares lane " << r[1];
      }
      for (uint32_t i = 0; i < invocations; i++) {
         SCOPED_TRACE(testing::Message() << "invocation " << i);
         const uint32_t *r = records + i * small_record;
         const std::map<uint32_t, uint32_t> &m = members[{i / group_size, r[2]}];
         ASSERT_TRUE(m.count(from)) << "lane " << from << " is not live";
         const uint32_t named = words()[m.at(from)], first = words()[m.begin()->second];
         EXPECT_EQ(r[3], named & 0xffffu);
         EXPECT_EQ(r[4], (uint32_t)(int32_t)(int8_t)(uint8_t)first);
      }
   }
}

// The features a type of the lane table needs beyond 32-bit ones.
enum lane_feature : uint32_t { needs_none = 0, needs_int8 = 1, needs_int16 = 2, needs_int64 = 4, needs_float16 = 8,
                               needs_float64 = 16 };

// One kernel of subgroup_lanes.comp: its type, the words each value takes, and the host's model
// of the words an invocation's value becomes (from its input word and local index), as the
// kernel's make and put compute them.
struct lane_type {
   const char *name;
   const uint32_t *spirv;
   size_t bytes;
   uint32_t words;
   uint32_t needs;
   void (*model)(uint32_t v, uint32_t local, uint32_t *out);
};

uint32_t sext8(uint32_t v)
{
   return (uint32_t)(int32_t)(int8_t)(uint8_t)v;
}

uint32_t sext16(uint32_t v)
{
   return (uint32_t)(int32_t)(int16_t)(uint16_t)v;
}

void put64(uint64_t v, uint32_t *out)
{
   out[0] = uint32_t(v);
   out[1] = uint32_t(v >> 32);
}

void put_double(double d, uint32_t *out)
{
   uint64_t bits;
   memcpy(&bits, &d, 8);
   put64(bits, out);
}

#define LANE_TYPE(name, words, needs, ...)                                                                   \
   lane_type                                                                                                 \
   {                                                                                                         \
      #name, subgroup_lanes_##name, sizeof(subgroup_lanes_##name), words, needs,                             \
         []([[maybe_unused]] uint32_t v, [[maybe_unused]] uint32_t local, uint32_t *out) { __VA_ARGS__; }    \
   }

const lane_type lane_types[] = {
   LANE_TYPE(u8, 1, needs_int8, out[0] = v & 0xffu),
   LANE_TYPE(i8, 1, needs_int8, out[0] = sext8(v)),
   LANE_TYPE(u8vec4, 4, needs_int8, out[0] = v & 0xffu; out[1] = (v >> 3) & 0xffu; out[2] = (v >> 9) & 0xffu;
             out[3] = local & 0xffu),
   LANE_TYPE(u16, 1, needs_int16, out[0] = v & 0xffffu),
   LANE_TYPE(i16, 1, needs_int16, out[0] = sext16(v)),
   LANE_TYPE(i16vec3, 3, needs_int16, out[0] = sext16(v); out[1] = sext16(v >> 4); out[2] = 0u - local),
   LANE_TYPE(u32, 1, needs_none, out[0] = v),
   LANE_TYPE(i32, 1, needs_none, out[0] = 0u - v),
   LANE_TYPE(uvec3, 3, needs_none, out[0] = v; out[1] = v ^ 0xffffu; out[2] = local),
   LANE_TYPE(f32, 1, needs_none, out[0] = float_bits(float(v) * 0.5f)),
   LANE_TYPE(vec2, 2, needs_none, out[0] = float_bits(float(v)); out[1] = float_bits(-float(local))),
   LANE_TYPE(f16, 1, needs_float16, out[0] = float_bits(float(v & 0x7ffu) - 1024.0f)),
   LANE_TYPE(f16vec4, 4, needs_float16, out[0] = float_bits(float(v & 0x7ffu));
             out[1] = float_bits(-float(local)); out[2] = float_bits(float(v >> 12) * 0.25f);
             out[3] = float_bits(0.5f)),
   LANE_TYPE(u64, 2, needs_int64, put64(uint64_t(v) << 32 | (v ^ 0xffff0000u), out)),
   LANE_TYPE(i64, 2, needs_int64, put64(uint64_t(-(int64_t(v) << 24) - int64_t(local)), out)),
   LANE_TYPE(u64vec2, 4, needs_int64, put64(uint64_t(v) << 32 | local, out); put64(uint64_t(~v), out + 2)),
   LANE_TYPE(f64, 2, needs_float64, put_double(double(v) * 0.25, out)),
   LANE_TYPE(dvec2, 4, needs_float64, put_double(-double(v), out); put_double(double(local) * 0.125, out + 2)),
   LANE_TYPE(bool, 1, needs_none, out[0] = local % 3 == 1 ? 1u : 0u),
   LANE_TYPE(bvec2, 2, needs_none, out[0] = local % 3 == 1 ? 1u : 0u; out[1] = local % 2 == 0 ? 1u : 0u),
};

#undef LANE_TYPE

// What each of a record's values is, in the kernel's order after size, lane and subgroup.
const char *const lane_forms[] = {"constant lane 0", "constant lane 7", "lane from the buffer", "first lane",
                                  "first lane of those left in", "shuffle from lane ^ 1"};
constexpr uint32_t forms = sizeof(lane_forms) / sizeof(lane_forms[0]);

void PrintTo(const lane_type &t, std::ostream *os)
{
   *os << t.name;
}

// A type of the table and the subgroup size its pipeline requires.
using lane_case = std::tuple<lane_type, uint32_t>;

class SubgroupLanes : public transfer_device, public testing::WithParamInterface<lane_case> {
 protected:
   VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &features12};
   compute_kernel kernel;

   // Every feature the device has among those the table's types need.
   const void *device_features() override
   {
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      const VkBool32 int8 = features12.shaderInt8, float16 = features12.shaderFloat16,
                     extended = features12.shaderSubgroupExtendedTypes;
      const VkPhysicalDeviceFeatures have = features.features;
      features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      features12.shaderInt8 = int8;
      features12.shaderFloat16 = float16;
      features12.shaderSubgroupExtendedTypes = extended;
      features.features = {};
      features.features.shaderInt16 = have.shaderInt16;
      features.features.shaderInt64 = have.shaderInt64;
      features.features.shaderFloat64 = have.shaderFloat64;
      return &features;
   }

   // The name of a feature the type needs that the device lacks, or null.
   const char *missing(uint32_t needs) const
   {
      const bool extended = features12.shaderSubgroupExtendedTypes;
      if ((needs & (needs_int8 | needs_int16 | needs_int64 | needs_float16)) && !extended)
         return "shaderSubgroupExtendedTypes";
      if ((needs & needs_int8) && !features12.shaderInt8)
         return "shaderInt8";
      if ((needs & needs_int16) && !features.features.shaderInt16)
         return "shaderInt16";
      if ((needs & needs_float16) && !features12.shaderFloat16)
         return "shaderFloat16";
      if ((needs & needs_int64) && !features.features.shaderInt64)
         return "shaderInt64";
      if ((needs & needs_float64) && !features.features.shaderFloat64)
         return "shaderFloat64";
      return nullptr;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
      }
      transfer_device::TearDown();
   }
};

// The values of one record as text, each under its form's name, so that one comparison shows
// every form that went wrong.
std::string describe_lanes(const uint32_t *r, uint32_t words)
{
   std::string text;
   char part[32];
   for (uint32_t f = 0; f < forms; f++) {
      text += std::string(f ? "; " : "") + lane_forms[f] + ":";
      for (uint32_t w = 0; w < words; w++) {
         snprintf(part, sizeof(part), " 0x%x", r[3 + f * words + w]);
         text += part;
      }
   }
   return text;
}

// Each dispatch has each subgroup read another lane from the buffer: 0, 5, 6, and its last live
// lane (past the first register of wide values); the pipeline requires the subgroup size, and
// every subgroup has at least 8 live lanes, an even number of them, so lanes 0 to 7 and each
// lane's neighbour are live.
TEST_P(SubgroupLanes, BroadcastsAndShufflesFromConstantDynamicAndFirstLanes)
{
   const auto &[t, width] = GetParam();
   if (const char *lack = missing(t.needs))
      GTEST_SKIP() << "the device reports no " << lack;
   VkPhysicalDeviceSubgroupSizeControlProperties sizes = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES};
   VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &sizes};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &props);
   if (!(sizes.requiredSubgroupSizeStages & VK_SHADER_STAGE_COMPUTE_BIT) || width < sizes.minSubgroupSize ||
       width > sizes.maxSubgroupSize)
      GTEST_SKIP() << "the device cannot run compute kernels " << width << " lanes wide";
   const uint32_t record = 3 + forms * t.words;
   // The inputs, a lane for each of up to 8 subgroups of each workgroup, then the records.
   constexpr uint32_t lanes_at = invocations, records_at = lanes_at + 8 * groups;
   const VkBuffer data = buffer(4ull * (records_at + invocations * record), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkPipelineShaderStageRequiredSubgroupSizeCreateInfo required = {
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO, nullptr, width};
   kernel.stage_next = &required;
   kernel.create(device, t.spirv, t.bytes, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   uint32_t *words = reinterpret_cast<uint32_t *>(host(data));
   const uint32_t *records = words + records_at, *lanes = words + lanes_at;
   for (uint32_t from : {0u, 5u, 6u, UINT32_MAX}) {
      SCOPED_TRACE(testing::Message() << "lane " << (from == UINT32_MAX ? "last" : std::to_string(from))
                                      << " from the buffer");
      for (uint32_t i = 0; i < invocations; i++)
         words[i] = input(i);
      // Subgroup s of a workgroup runs its invocations s * width onwards.
      for (uint32_t s = 0; s < 8; s++) {
         const uint32_t live = s * width < group_size ? std::min(width, group_size - s * width) : 1;
         for (uint32_t g = 0; g < groups; g++)
            words[lanes_at + 8 * g + s] = from == UINT32_MAX ? live - 1 : from;
      }
      memset(words + records_at, 0xee, 4ull * invocations * record);
      const VkCommandBuffer cb = begin();
      kernel.bind(cb);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups, 1, 1);
      run(cb);
      if (HasFailure())
         return;
      std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, uint32_t>> members;
      for (uint32_t i = 0; i < invocations; i++) {
         const uint32_t *r = records + i * record;
         ASSERT_EQ(r[0], width) << "invocation " << i;
         ASSERT_LT(r[1], r[0]) << "invocation " << i;
         ASSERT_LT(r[2], 8u) << "invocation " << i;
         const bool unique = members[{i / group_size, r[2]}].emplace(r[1], i).second;
         ASSERT_TRUE(unique) << "invocation " << i << " shares lane " << r[1] << " of subgroup " << r[2];
      }
      std::vector<uint32_t> want(record);
      for (uint32_t i = 0; i < invocations; i++) {
         SCOPED_TRACE(testing::Message() << "invocation " << i);
         const uint32_t *r = records + i * record;
         const std::map<uint32_t, uint32_t> &m = members[{i / group_size, r[2]}];
         const uint32_t dynamic = lanes[8 * (i / group_size) + r[2]];
         for (uint32_t l : {0u, 7u, dynamic, r[1] ^ 1u})
            ASSERT_TRUE(m.count(l)) << "lane " << l << " is not live";
         uint32_t first_left_in = UINT32_MAX;
         for (const auto &[id, at] : m)
            if (at % group_size % 4 != 0 && first_left_in == UINT32_MAX)
               first_left_in = at;
         const uint32_t sources[forms] = {m.at(0), m.at(7), m.at(dynamic), m.begin()->second, first_left_in,
                                          m.at(r[1] ^ 1u)};
         for (uint32_t f = 0; f < forms; f++)
            t.model(input(sources[f]), sources[f] % group_size, &want[3 + f * t.words]);
         if (i % group_size % 4 == 0)
            std::fill_n(&want[3 + 4 * t.words], t.words, 0xeeeeeeeeu);
         EXPECT_EQ(describe_lanes(r, t.words), describe_lanes(want.data(), t.words));
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Types, SubgroupLanes,
                         testing::Combine(testing::ValuesIn(lane_types), testing::Values(8u, 16u, 32u)),
                         [](const testing::TestParamInfo<lane_case> &i) {
                            return std::string(std::get<0>(i.param).name) + "_simd" +
                                   std::to_string(std::get<1>(i.param));
                         });

} // namespace
