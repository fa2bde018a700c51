// Subgroup operations of compute kernels through the real Vulkan loader on one generation (the
// scenario ctest gives), their results read back and checked against a host model: elect and
// broadcast-first with every lane and with lanes left out, and broadcasts from a lane the push
// constant names, of scalars and vectors; ballots and their bit counts and searches, and
// broadcasts from a constant lane and a named one of signed integers, booleans, 64-bit integers
// and doubles, and of 8- and 16-bit integers where the device has them. The kernels find the first live lane at run time, so a dispatch that korva-sim
// cannot run shows here as a hang with its reason.
#include <cstdio>
#include <cstring>
#include <string>
#include <map>
#include <utility>
#include <vector>

#include "compute_kernel.h"
#include "subgroup_ballot_types_comp.spv.h"
#include "subgroup_broadcast_comp.spv.h"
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

} // namespace
