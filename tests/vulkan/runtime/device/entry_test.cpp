// Name lookup with its availability rules, dispatch layering, negotiation and trampolines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/device/entry.h"

namespace {

// Distinct, never called values for the slots of a table.
template <uint32_t N>
void fill_with_markers(vk_dispatch_table<N> *table, uintptr_t base)
{
   // With base 0x100000, slot 0 holds 0x100010 and slot 2 holds 0x100030. The + 1 keeps slot 0
   // apart from the base itself, and from null if the base is 0.
   for (uint32_t s = 0; s < N; s++)
      table->slots[s] = reinterpret_cast<PFN_vkVoidFunction>(base + 16 * (s + 1));
}

// Inverse of fill_with_markers: 0x100030 with base 0x100000 gives 0x30 / 16 - 1 = 2. The table
// argument is not read. A null function wraps around to a huge number, which cannot pass for a
// real slot.
template <uint32_t N>
uint32_t marker_slot(const vk_dispatch_table<N> &, PFN_vkVoidFunction fn, uintptr_t base)
{
   return (uint32_t)((reinterpret_cast<uintptr_t>(fn) - base) / 16 - 1);
}

constexpr uintptr_t kMarkers = 0x100000;

// ---------------------------------------------------------------------------------------------
// Negotiation

TEST(Negotiation, LowersToTheSmallerVersionAndNeverRaisesIt)
{
   // One call of the negotiation: the version passed in and the version expected back. The steps
   // of one inner list run against the same global state, so a later answer depends on the earlier
   // ones.
   struct step {
      uint32_t offered, answered;
   };
   // In the third list the 5 is accepted and then caps the following offer of 9 at 5. In the last
   // one 6 is lowered to 3, and the offer of 7 cannot bring it back up.
   const std::vector<std::vector<step>> sequences = {
      {{9, 7}},
      {{7, 7}},
      {{5, 5}, {9, 5}},
      {{6, 6}, {3, 3}, {7, 3}},
   };
   for (const auto &seq : sequences) {
      // The negotiated version is a global that outlives each list. Without this reset the 5 left
      // by the third list would turn the fourth list's first answer from 6 into 5.
      vk_negotiated_icd_version = VK_MAX_ICD_INTERFACE_VERSION;
      for (const step &s : seq) {
         // The call reads the offer from this variable and writes its answer back into it, so it
         // needs a copy that can be changed.
         uint32_t version = s.offered;
         EXPECT_EQ(vk_icdNegotiateLoaderICDInterfaceVersion(&version), VK_SUCCESS);
         EXPECT_EQ(version, s.answered) << "offered " << s.offered;
         EXPECT_EQ(vk_negotiated_icd_version, s.answered);
      }
   }
   // Without a version to answer in, nothing is negotiated.
   vk_negotiated_icd_version = VK_MAX_ICD_INTERFACE_VERSION;
   EXPECT_EQ(vk_icdNegotiateLoaderICDInterfaceVersion(nullptr), VK_ERROR_INCOMPATIBLE_DRIVER);
   // The failed call must leave the global alone as well as report the error.
   EXPECT_EQ(vk_negotiated_icd_version, VK_MAX_ICD_INTERFACE_VERSION);
}

// ---------------------------------------------------------------------------------------------
// Name maps

TEST(NameMap, FindsEveryNameAtItsEntryAndNothingElse)
{
   const vk_entry_name_map *maps[] = {&vk_instance_name_map, &vk_physdev_name_map,
                                      &vk_device_name_map};
   for (const vk_entry_name_map *map : maps) {
      // Indexed by entry number, not by record position. The map has as many records as entries,
      // so if no entry is met twice, each one has exactly one name.
      std::vector<bool> seen(map->entry_count);
      for (uint32_t i = 0; i < map->entry_count; i++) {
         const char *name = map->names + map->entries[i].name_offset;
         const int32_t entry = vk_entry_name_map_find(map, name);
         // Fatal on purpose: the entry is used as an index into seen right after this, and a -1
         // would reach outside the vector.
         ASSERT_EQ(entry, map->entries[i].entry_index) << name;
         EXPECT_FALSE(seen[entry]) << name;
         seen[entry] = true;
         // A name extended by one letter is no name.
         const std::string longer = std::string(name) + "X";
         EXPECT_EQ(vk_entry_name_map_find(map, longer.c_str()), -1);
      }
      // Empty, null and unknown names share one answer, -1, so callers need no separate test
      // before the search.
      EXPECT_EQ(vk_entry_name_map_find(map, ""), -1);
      EXPECT_EQ(vk_entry_name_map_find(map, nullptr), -1);
      EXPECT_EQ(vk_entry_name_map_find(map, "vkNoSuchCommand"), -1);
   }
}

TEST(NameMap, HashFollowsTheMultiplierRule)
{
   // The hash starts at 0 and, for each byte, multiplies by 5024183 and adds the byte. An empty
   // name therefore leaves the starting value, and a single letter gives its own code.
   EXPECT_EQ(vk_entry_name_hash(""), 0u);
   EXPECT_EQ(vk_entry_name_hash("v"), (uint32_t)'v');
   // 'v' is 118 and 'k' is 107, so this is 118 * 5024183 + 107 = 592853701. Longer names overflow
   // and wrap modulo 2^32, hence the unsigned type.
   EXPECT_EQ(vk_entry_name_hash("vk"), (uint32_t)'v' * 5024183u + 'k');
   // Bytes count as signed: 0xFF adds -1.
   EXPECT_EQ(vk_entry_name_hash("\xff"), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------------
// Availability

enum class level { instance, physdev, device };

// One row of the availability table: a name, the level whose lookup is asked, the API version, the
// enabled extensions and whether a function must come back. Extensions are given as row numbers,
// which run_lookup uses directly as array indices.
struct lookup_case {
   const char *name;
   level lvl;
   uint32_t api;
   std::vector<uint32_t> instance_exts;
   // Device extensions enabled; null_device_array: the lookup gets no device array at all.
   std::vector<uint32_t> device_exts;
   // Matters for level::device only. The other two lookups take no device array, so their rows
   // give the same result with either value.
   bool null_device_array;
   bool found;
};

// Turns a row's extension lists into the arrays of one byte per extension that the lookups expect,
// then asks the lookup of the row's level. Every slot holds a marker, so a null result means that
// the name was unknown or not available, not that its slot was empty.
PFN_vkVoidFunction run_lookup(const lookup_case &c)
{
   uint8_t iext[VK_INSTANCE_EXTENSION_COUNT] = {};
   uint8_t dext[VK_DEVICE_EXTENSION_COUNT] = {};
   for (uint32_t e : c.instance_exts)
      iext[e] = 1;
   for (uint32_t e : c.device_exts)
      dext[e] = 1;
   // Static tables are shared by all calls, which does no harm: they are refilled each time, and
   // the caller receives a marker value rather than a pointer into a table.
   static vk_instance_dispatch_table inst;
   static vk_physdev_dispatch_table pd;
   static vk_device_dispatch_table dev;
   fill_with_markers(&inst, kMarkers);
   fill_with_markers(&pd, kMarkers);
   fill_with_markers(&dev, kMarkers);
   switch (c.lvl) {
   case level::instance:
      return vk_instance_entry_lookup(&inst, c.name, c.api, iext);
   case level::physdev:
      return vk_physdev_entry_lookup(&pd, c.name, c.api, iext);
   case level::device:
      // A null array and an array of zeros mean different things. With null,
      // vkCmdDrawIndirectCountKHR is found at 1.0 with nothing enabled; with zeros, no device
      // extension is on and the name needs another provider.
      return vk_device_entry_lookup(&dev, c.name, c.api, iext,
                                    c.null_device_array ? nullptr : dext);
   }
   return nullptr;
}

constexpr uint32_t V10 = VK_API_VERSION_1_0, V11 = VK_API_VERSION_1_1, V12 = VK_API_VERSION_1_2,
                   V13 = VK_API_VERSION_1_3, V14 = VK_API_VERSION_1_4;
constexpr uint32_t GPDP2 = VK_INSTANCE_EXTENSION_ROW_KHR_get_physical_device_properties2;
constexpr uint32_t DEBUG_UTILS = VK_INSTANCE_EXTENSION_ROW_EXT_debug_utils;
constexpr uint32_t DRAW_COUNT_KHR = VK_DEVICE_EXTENSION_ROW_KHR_draw_indirect_count;
constexpr uint32_t DRAW_COUNT_AMD = VK_DEVICE_EXTENSION_ROW_AMD_draw_indirect_count;
constexpr uint32_t DYN_RENDERING = VK_DEVICE_EXTENSION_ROW_KHR_dynamic_rendering;
constexpr uint32_t LINE_RAST_KHR = VK_DEVICE_EXTENSION_ROW_KHR_line_rasterization;
constexpr uint32_t LINE_RAST_EXT = VK_DEVICE_EXTENSION_ROW_EXT_line_rasterization;

TEST(Lookup, AvailabilityByVersionAndExtension)
{
   // Each name is judged by its own providers, even where two names share a command. At 1.0 with
   // GPDP2 enabled vkGetPhysicalDeviceFeatures2 is refused although its KHR name is found, and at
   // 1.4 without the extension it is the other way round.
   const lookup_case cases[] = {
      // A 1.1 command and its KHR name: the core name by version, the alias by its extension.
      {"vkGetPhysicalDeviceFeatures2", level::physdev, V10, {}, {}, true, false},
      {"vkGetPhysicalDeviceFeatures2KHR", level::physdev, V10, {}, {}, true, false},
      {"vkGetPhysicalDeviceFeatures2KHR", level::physdev, V10, {GPDP2}, {}, true, true},
      {"vkGetPhysicalDeviceFeatures2", level::physdev, V10, {GPDP2}, {}, true, false},
      {"vkGetPhysicalDeviceFeatures2", level::physdev, V11, {}, {}, true, true},
      {"vkGetPhysicalDeviceFeatures2", level::physdev, V14, {}, {}, true, true},
      {"vkGetPhysicalDeviceFeatures2KHR", level::physdev, V14, {}, {}, true, false},
      // 1.0 commands at every version.
      {"vkCreateDevice", level::physdev, V10, {}, {}, true, true},
      {"vkCmdDraw", level::device, V10, {}, {}, false, true},
      {"vkCmdDraw", level::device, V14, {}, {}, false, true},
      // A 1.2 command under three names.
      {"vkCmdDrawIndirectCount", level::device, V11, {}, {}, false, false},
      {"vkCmdDrawIndirectCount", level::device, V12, {}, {}, false, true},
      {"vkCmdDrawIndirectCount", level::device, V13, {}, {}, false, true},
      {"vkCmdDrawIndirectCountKHR", level::device, V12, {}, {}, false, false},
      {"vkCmdDrawIndirectCountKHR", level::device, V10, {}, {DRAW_COUNT_KHR}, false, true},
      {"vkCmdDrawIndirectCountKHR", level::device, V10, {}, {DRAW_COUNT_AMD}, false, false},
      {"vkCmdDrawIndirectCountAMD", level::device, V10, {}, {DRAW_COUNT_AMD}, false, true},
      // Without a device array every device-extension provider counts as satisfied.
      {"vkCmdDrawIndirectCountKHR", level::device, V10, {}, {}, true, true},
      {"vkCmdDrawIndirectCount", level::device, V11, {}, {}, true, false},
      // 1.3 and 1.4 commands.
      {"vkCmdBeginRendering", level::device, V12, {}, {}, false, false},
      {"vkCmdBeginRendering", level::device, V13, {}, {}, false, true},
      {"vkCmdBeginRenderingKHR", level::device, V13, {}, {DYN_RENDERING}, false, true},
      {"vkCmdSetLineStipple", level::device, V13, {}, {}, false, false},
      {"vkCmdSetLineStipple", level::device, V14, {}, {}, false, true},
      {"vkCmdSetLineStippleKHR", level::device, V14, {}, {LINE_RAST_KHR}, false, true},
      {"vkCmdSetLineStippleEXT", level::device, V14, {}, {LINE_RAST_KHR}, false, false},
      {"vkCmdSetLineStippleEXT", level::device, V10, {}, {LINE_RAST_EXT}, false, true},
      // Instance extension commands.
      {"vkCreateDebugUtilsMessengerEXT", level::instance, V14, {}, {}, true, false},
      {"vkCreateDebugUtilsMessengerEXT", level::instance, V10, {DEBUG_UTILS}, {}, true, true},
      // Provided only by device extensions: always available without a device array.
      {"vkGetExternalComputeQueueDataNV", level::instance, V10, {}, {}, true, true},
      {"vkGetPhysicalDeviceMultisamplePropertiesEXT", level::physdev, V10, {}, {}, true, true},
      {"vkGetPhysicalDeviceCalibrateableTimeDomainsKHR", level::physdev, V10, {}, {}, true, true},
      // Names of another level, unknown and empty names.
      {"vkCmdDraw", level::physdev, V14, {}, {}, true, false},
      {"vkCreateDevice", level::device, V14, {}, {}, true, false},
      {"vkCmdDrawX", level::device, V14, {}, {}, true, false},
      {"", level::instance, V14, {}, {}, true, false},
      {"", level::physdev, V14, {}, {}, true, false},
      {"", level::device, V14, {}, {}, true, false},
   };
   for (const lookup_case &c : cases) {
      const PFN_vkVoidFunction fn = run_lookup(c);
      // Only null or not null is compared here. Which slot a name leads to is checked by the alias
      // test that follows.
      EXPECT_EQ(fn != nullptr, c.found)
         << c.name << " at version " << VK_API_VERSION_MINOR(c.api) << " with "
         << c.instance_exts.size() << " instance and " << c.device_exts.size()
         << " device extensions";
   }
}

TEST(Lookup, AliasNamesResolveToTheirCommandsSlot)
{
   vk_physdev_dispatch_table pd;
   fill_with_markers(&pd, kMarkers);
   const auto core = vk_physdev_entry_lookup_unchecked(&pd, "vkGetPhysicalDeviceFeatures2");
   const auto khr = vk_physdev_entry_lookup_unchecked(&pd, "vkGetPhysicalDeviceFeatures2KHR");
   // Checked first because two failed lookups would both be null and pass the equality below.
   ASSERT_NE(core, nullptr);
   EXPECT_EQ(core, khr);
   // The slot map goes from entry to slot, and several entries may share one slot. The two names
   // have separate entry numbers but must carry the same slot number.
   EXPECT_EQ(vk_physdev_slot_map[VK_PHYSDEV_ENTRY_GetPhysicalDeviceFeatures2],
             vk_physdev_slot_map[VK_PHYSDEV_ENTRY_GetPhysicalDeviceFeatures2KHR]);

   vk_device_dispatch_table dev;
   fill_with_markers(&dev, kMarkers);
   const char *names[] = {"vkCmdDrawIndirectCount", "vkCmdDrawIndirectCountKHR",
                          "vkCmdDrawIndirectCountAMD"};
   for (const char *n : names) {
      // Turning the marker back into a slot number ties all three names to the expected slot.
      // Comparing them with each other would not notice if they agreed on a wrong one.
      EXPECT_EQ(marker_slot(dev, vk_device_entry_lookup_unchecked(&dev, n), kMarkers),
                (uint32_t)VK_DEVICE_SLOT_CmdDrawIndirectCount)
         << n;
   }
   // The KHR name of vkCmdEndRendering is listed after a later command, and still shares the
   // core command's slot.
   EXPECT_EQ(vk_device_entry_lookup_unchecked(&dev, "vkCmdEndRenderingKHR"),
             vk_device_entry_lookup_unchecked(&dev, "vkCmdEndRendering"));
   // Slot numbers therefore do not simply rise with entry numbers. Code that walks the entries has
   // to go through the slot map instead of counting slots along the way.
   EXPECT_LT(vk_device_slot_map[VK_DEVICE_ENTRY_CmdEndRenderingKHR],
             vk_device_slot_map[VK_DEVICE_ENTRY_CmdEndRendering2KHR]);
}

// ---------------------------------------------------------------------------------------------
// Instance-level resolution

VKAPI_ATTR VkResult VKAPI_CALL driver_CreateInstance(const VkInstanceCreateInfo *,
                                                     const VkAllocationCallbacks *, VkInstance *)
{
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL driver_EnumerateInstanceVersion(uint32_t *v)
{
   *v = VK_API_VERSION_1_4;
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL driver_DestroyInstance(VkInstance, const VkAllocationCallbacks *)
{
}

VKAPI_ATTR VkResult VKAPI_CALL driver_EnumeratePhysicalDevices(VkInstance, uint32_t *,
                                                               VkPhysicalDevice *)
{
   return VK_SUCCESS;
}

// Builds a driver table with four commands and null everywhere else. The empty entries matter too:
// they let the tests ask for a command that is known by name but has no implementation.
vk_instance_entry_table driver_instance_entries()
{
   vk_instance_entry_table t = {};
   t.entries[VK_INSTANCE_ENTRY_CreateInstance] = (PFN_vkVoidFunction)driver_CreateInstance;
   t.entries[VK_INSTANCE_ENTRY_EnumerateInstanceVersion] =
      (PFN_vkVoidFunction)driver_EnumerateInstanceVersion;
   t.entries[VK_INSTANCE_ENTRY_DestroyInstance] = (PFN_vkVoidFunction)driver_DestroyInstance;
   t.entries[VK_INSTANCE_ENTRY_EnumeratePhysicalDevices] =
      (PFN_vkVoidFunction)driver_EnumeratePhysicalDevices;
   return t;
}

TEST(InstanceLookup, GlobalCommandsAndLoaderEntryPoints)
{
   const vk_instance_entry_table driver = driver_instance_entries();
   test_runtime rt(VK_API_VERSION_1_0);
   // Instance commands are answered from this dispatch table, so it has to be built before the
   // lookups. Passing true drops whatever the slots held before, leaving only the four driver
   // functions.
   vk_instance_dispatch_build(&rt.instance->dispatch, &driver, true);

   // Global commands work without an instance, since an application calls vkCreateInstance before
   // it has one. They come straight from the driver's entry table.
   EXPECT_EQ(vk_instance_lookup_proc(nullptr, &driver, "vkCreateInstance"),
             (PFN_vkVoidFunction)driver_CreateInstance);
   EXPECT_EQ(vk_instance_lookup_proc(rt.instance.get(), &driver, "vkEnumerateInstanceVersion"),
             (PFN_vkVoidFunction)driver_EnumerateInstanceVersion);
   // The driver does implement this command, but it is not a global one, so without an instance
   // the answer is null.
   EXPECT_EQ(vk_instance_lookup_proc(nullptr, &driver, "vkDestroyInstance"), nullptr);
   EXPECT_EQ(vk_instance_lookup_proc(nullptr, &driver, nullptr), nullptr);
   EXPECT_EQ(vk_instance_lookup_proc(rt.instance.get(), &driver, nullptr), nullptr);
   // A global command the driver does not implement gives its table's null.
   EXPECT_EQ(vk_instance_lookup_proc(nullptr, &driver, "vkEnumerateInstanceLayerProperties"),
             nullptr);
   // The loader's own entry points must resolve the same way with and without an instance. The
   // casts give both list elements one type, which the braced list needs for its type to be
   // deduced.
   for (const vk_instance_obj *inst : {(const vk_instance_obj *)nullptr,
                                       (const vk_instance_obj *)rt.instance.get()}) {
      EXPECT_EQ(vk_instance_lookup_proc(inst, &driver, "vk_icdGetPhysicalDeviceProcAddr"),
                (PFN_vkVoidFunction)vk_icdGetPhysicalDeviceProcAddr);
      EXPECT_EQ(vk_instance_lookup_proc(inst, &driver, "vk_icdNegotiateLoaderICDInterfaceVersion"),
                (PFN_vkVoidFunction)vk_icdNegotiateLoaderICDInterfaceVersion);
   }
   // Instance commands from the instance's table.
   EXPECT_EQ(vk_instance_lookup_proc(rt.instance.get(), &driver, "vkDestroyInstance"),
             (PFN_vkVoidFunction)driver_DestroyInstance);
   EXPECT_EQ(vk_instance_lookup_proc(rt.instance.get(), &driver, "vkEnumeratePhysicalDevices"),
             (PFN_vkVoidFunction)driver_EnumeratePhysicalDevices);
}

// An instance cannot know which device or physical device a later call will use, so the lookup
// returns a trampoline that picks the dispatch table from the handle when it is called. The
// expected values are therefore the shared trampoline slots, not functions of the driver.
TEST(InstanceLookup, PhysicalDeviceAndDeviceCommandsAreTrampolines)
{
   const vk_instance_entry_table driver = driver_instance_entries();
   test_runtime rt(VK_API_VERSION_1_0);
   vk_instance_obj *inst = rt.instance.get();

   EXPECT_EQ(vk_instance_lookup_proc(inst, &driver, "vkCmdDraw"),
             vk_device_trampolines.slots[VK_DEVICE_SLOT_CmdDraw]);
   EXPECT_EQ(vk_instance_lookup_proc(inst, &driver, "vkGetPhysicalDeviceProperties"),
             vk_physdev_trampolines.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceProperties]);
   // Filtered by the instance's version and extensions.
   EXPECT_EQ(vk_instance_lookup_proc(inst, &driver, "vkGetPhysicalDeviceFeatures2"), nullptr);
   EXPECT_EQ(vk_instance_lookup_proc(inst, &driver, "vkCmdBeginRendering"), nullptr);
   // Set after the instance exists and with no rebuild of its table: the filter reads the
   // extension array at lookup time, so the next lookup already sees the change. The KHR name then
   // yields the trampoline of the core command's slot.
   inst->enabled_extensions[GPDP2] = 1;
   EXPECT_EQ(vk_instance_lookup_proc(inst, &driver, "vkGetPhysicalDeviceFeatures2KHR"),
             vk_physdev_trampolines.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures2]);
   // Device extensions are not known through an instance.
   EXPECT_NE(vk_instance_lookup_proc(inst, &driver, "vkCmdBeginRenderingKHR"), nullptr);

   // The unchecked form ignores the version.
   EXPECT_EQ(vk_instance_lookup_proc_unchecked(inst, "vkCmdBeginRendering"),
             vk_device_trampolines.slots[VK_DEVICE_SLOT_CmdBeginRendering]);
   EXPECT_EQ(vk_instance_lookup_proc_unchecked(inst, "vkGetPhysicalDeviceFeatures2"),
             vk_physdev_trampolines.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures2]);
   // Either argument may be null in the unchecked form, and the answer is null rather than a
   // crash.
   EXPECT_EQ(vk_instance_lookup_proc_unchecked(inst, nullptr), nullptr);
   EXPECT_EQ(vk_instance_lookup_proc_unchecked(nullptr, "vkCmdDraw"), nullptr);
}

// Null is how this entry point tells the loader that a name is no physical device command. The
// test asks for a device command, a global command and a KHR alias whose extension is not enabled,
// then for empty and null names and a null instance.
TEST(InstanceLookup, PhysicalDeviceProcAddrAnswersPhysicalDeviceCommandsOnly)
{
   test_runtime rt(VK_API_VERSION_1_1);
   VkInstance inst = (VkInstance)rt.instance.get();
   EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(inst, "vkGetPhysicalDeviceFeatures2"),
             vk_physdev_trampolines.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures2]);
   EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(inst, "vkCmdDraw"), nullptr);
   EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(inst, "vkCreateInstance"), nullptr);
   EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(inst, "vkGetPhysicalDeviceFeatures2KHR"), nullptr);
   EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(inst, ""), nullptr);
   EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(inst, nullptr), nullptr);
   EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(VK_NULL_HANDLE, "vkGetPhysicalDeviceFeatures2"),
             nullptr);
}

// ---------------------------------------------------------------------------------------------
// Dispatch layering

TEST(DispatchBuild, OverwriteClearsAndStoresTheLastAliasInEntryOrder)
{
   vk_physdev_dispatch_table d;
   // The table is declared without an initializer, and the markers stand for old contents. A slot
   // that the build forgot to clear would show up below as a marker instead of null.
   fill_with_markers(&d, kMarkers);
   vk_physdev_entry_table t = {};
   const auto f1 = reinterpret_cast<PFN_vkVoidFunction>(uintptr_t(0x1111));
   const auto f2 = reinterpret_cast<PFN_vkVoidFunction>(uintptr_t(0x2222));
   // Two names of the same slot get different functions, so the slot's final value shows which
   // entry was stored last.
   t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceFeatures2] = f1;
   t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceFeatures2KHR] = f2;
   // With overwrite on, all slots are cleared and the entries are then stored in entry order. f1
   // goes in first and f2 replaces it.
   vk_physdev_dispatch_build(&d, &t, true);
   for (uint32_t s = 0; s < VK_PHYSDEV_SLOT_COUNT; s++) {
      if (s == VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures2)
         EXPECT_EQ(d.slots[s], f2); // the KHR name comes later in the list
      else
         EXPECT_EQ(d.slots[s], nullptr) << "slot " << s;
   }
}

TEST(DispatchBuild, LayeringKeepsTheFirstTableThatImplementsASlot)
{
   // One scenario for three stacked tables. The tables list the entries they implement, and the
   // expected numbers name the table whose function must end up in the draw, indexed and count
   // slots.
   struct layer_case {
      const char *what;
      // Which names each of three tables fills (by entry), highest priority first.
      std::vector<std::vector<uint32_t>> tables;
      // The table whose function ends up in the slot (-1: empty).
      int expect_draw, expect_indexed, expect_count;
   };
   const uint32_t draw = VK_DEVICE_ENTRY_CmdDraw, indexed = VK_DEVICE_ENTRY_CmdDrawIndexed,
                  count = VK_DEVICE_ENTRY_CmdDrawIndirectCount,
                  count_khr = VK_DEVICE_ENTRY_CmdDrawIndirectCountKHR;
   // In the second row table 0 is empty, table 1 supplies indexed and table 2 supplies draw; table
   // 2's own indexed comes too late, which gives 2, 1, -1. In the third row table 1 fills the
   // count slot through the KHR name, so the core name in table 2 finds it taken.
   const layer_case cases[] = {
      {"first table wins", {{draw}, {draw, indexed}, {draw, indexed, count}}, 0, 1, 2},
      {"lower tables fill gaps only", {{}, {indexed}, {draw, indexed}}, 2, 1, -1},
      {"an alias name fills the shared slot", {{}, {count_khr}, {count}}, -1, -1, 1},
      {"nothing implements", {{}, {}, {}}, -1, -1, -1},
   };
   for (const layer_case &c : cases) {
      vk_device_entry_table tables[3] = {};
      for (int t = 0; t < 3; t++) {
         // Every function of table t has the value 0x1000 * (t + 1), so the value alone tells
         // which table it came from: 0x1000, 0x2000 or 0x3000.
         for (uint32_t e : c.tables[t])
            tables[t].entries[e] = reinterpret_cast<PFN_vkVoidFunction>(uintptr_t(0x1000 * (t + 1)));
      }
      vk_device_dispatch_table d;
      fill_with_markers(&d, kMarkers); // stale contents: the overwrite build clears them
      // Order is priority. The first build clears the table and stores the top layer, and the two
      // fill-only builds may then use just the slots that are still null. An overwrite build later
      // in the sequence would wipe the layers before it.
      vk_device_dispatch_build(&d, &tables[0], true);
      vk_device_dispatch_build(&d, &tables[1], false);
      vk_device_dispatch_build(&d, &tables[2], false);
      // Recovers the table number from the value: 0x2000 / 0x1000 - 1 = 1. A null slot has no
      // owner and gives -1.
      auto owner = [&](uint32_t slot) {
         return d.slots[slot] ? (int)(reinterpret_cast<uintptr_t>(d.slots[slot]) / 0x1000) - 1 : -1;
      };
      EXPECT_EQ(owner(VK_DEVICE_SLOT_CmdDraw), c.expect_draw) << c.what;
      EXPECT_EQ(owner(VK_DEVICE_SLOT_CmdDrawIndexed), c.expect_indexed) << c.what;
      EXPECT_EQ(owner(VK_DEVICE_SLOT_CmdDrawIndirectCount), c.expect_count) << c.what;
   }
}

TEST(DispatchBuild, FillOnlyNeverReplacesASetSlot)
{
   // Must start zeroed, because a fill-only build does not clear anything and would take leftover
   // values for slots that are already set.
   vk_instance_dispatch_table d = {};
   const auto mine = reinterpret_cast<PFN_vkVoidFunction>(uintptr_t(0xAAA0));
   const auto theirs = reinterpret_cast<PFN_vkVoidFunction>(uintptr_t(0xBBB0));
   d.slots[VK_INSTANCE_SLOT_DestroyInstance] = mine;
   vk_instance_entry_table t = {};
   t.entries[VK_INSTANCE_ENTRY_DestroyInstance] = theirs;
   t.entries[VK_INSTANCE_ENTRY_EnumeratePhysicalDevices] = theirs;
   // Offers a function for a taken slot and for an empty one in the same build, so both halves of
   // the rule are checked: the first is kept, the second is filled.
   vk_instance_dispatch_build(&d, &t, false);
   EXPECT_EQ(d.slots[VK_INSTANCE_SLOT_DestroyInstance], mine);
   EXPECT_EQ(d.slots[VK_INSTANCE_SLOT_EnumeratePhysicalDevices], theirs);
}

// ---------------------------------------------------------------------------------------------
// Trampolines

struct call_record {
   // Shows that the trampoline called its target exactly once.
   int calls = 0;
   // The dispatchable handle the call was made on. It is kept apart from args because the
   // trampoline also uses it to find the dispatch table, and it must still arrive unchanged.
   const void *first = nullptr;
   // The remaining arguments in call order, widened to 64 bits so that integers, flags, pointers
   // and handles fit one list.
   std::vector<uint64_t> args;
};
// A global because the recorders are plain functions reached through function pointers and cannot
// carry any state. It must be reset before each call under test, or the count and arguments of the
// previous call remain.
call_record g_call;

VKAPI_ATTR VkResult VKAPI_CALL rec_GetPhysicalDeviceImageFormatProperties(
   VkPhysicalDevice pd, VkFormat format, VkImageType type, VkImageTiling tiling,
   VkImageUsageFlags usage, VkImageCreateFlags flags, VkImageFormatProperties *props)
{
   g_call.calls++;
   g_call.first = pd;
   g_call.args = {(uint64_t)format, (uint64_t)type, (uint64_t)tiling, usage, flags,
                  (uint64_t)(uintptr_t)props};
   // Neither VK_SUCCESS nor the VK_ERROR_UNKNOWN that an empty slot returns, so the caller can
   // tell that this result was really passed through.
   return VK_ERROR_FORMAT_NOT_SUPPORTED;
}

VKAPI_ATTR void VKAPI_CALL rec_CmdDrawIndexed(VkCommandBuffer cmd, uint32_t index_count,
                                             uint32_t instance_count, uint32_t first_index,
                                             int32_t vertex_offset, uint32_t first_instance)
{
   g_call.calls++;
   g_call.first = cmd;
   // The signed offset is sign-extended: -5 is stored as 0xFFFFFFFFFFFFFFFB. The expected list in
   // the test has to widen it the same way.
   g_call.args = {index_count, instance_count, first_index, (uint64_t)(int64_t)vertex_offset,
                  first_instance};
}

VKAPI_ATTR VkResult VKAPI_CALL rec_QueueSubmit(VkQueue queue, uint32_t count,
                                               const VkSubmitInfo *submits, VkFence fence)
{
   g_call.calls++;
   g_call.first = queue;
   g_call.args = {count, (uint64_t)(uintptr_t)submits, (uint64_t)fence};
   return VK_TIMEOUT;
}

VKAPI_ATTR VkDeviceAddress VKAPI_CALL rec_GetBufferDeviceAddress(
   VkDevice device, const VkBufferDeviceAddressInfo *info)
{
   g_call.calls++;
   g_call.first = device;
   g_call.args = {(uint64_t)(uintptr_t)info};
   // Both 32-bit halves are nonzero and differ from each other, so a lost, swapped or repeated
   // half changes the value.
   return 0x123456789ABCDEF0ull;
}

TEST(Trampolines, ForwardEveryArgumentAndTheResult)
{
   test_runtime rt;
   test_queue queue(rt.device.get());
   test_command_buffer cmd(rt.device.get());
   // The recorders go straight into the tables of this physical device and this device. The
   // trampolines themselves stay the same and find these slots at call time.
   rt.pdev->dispatch.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceImageFormatProperties] =
      (PFN_vkVoidFunction)rec_GetPhysicalDeviceImageFormatProperties;
   rt.device->dispatch.slots[VK_DEVICE_SLOT_CmdDrawIndexed] = (PFN_vkVoidFunction)rec_CmdDrawIndexed;
   rt.device->dispatch.slots[VK_DEVICE_SLOT_QueueSubmit] = (PFN_vkVoidFunction)rec_QueueSubmit;
   rt.device->dispatch.slots[VK_DEVICE_SLOT_GetBufferDeviceAddress] =
      (PFN_vkVoidFunction)rec_GetBufferDeviceAddress;

   VkImageFormatProperties props;
   g_call = {};
   auto gpifp = (PFN_vkGetPhysicalDeviceImageFormatProperties)
      vk_physdev_trampolines.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceImageFormatProperties];
   // The integer arguments all have different values, so an argument that is dropped or swapped on
   // the way changes the recorded list.
   EXPECT_EQ(gpifp((VkPhysicalDevice)rt.pdev.get(), VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_3D,
                   VK_IMAGE_TILING_LINEAR, 0x1234, 0x8, &props),
             VK_ERROR_FORMAT_NOT_SUPPORTED);
   EXPECT_EQ(g_call.calls, 1);
   EXPECT_EQ(g_call.first, rt.pdev.get());
   EXPECT_EQ(g_call.args, (std::vector<uint64_t>{VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_3D,
                                                 VK_IMAGE_TILING_LINEAR, 0x1234, 0x8,
                                                 (uint64_t)(uintptr_t)&props}));

   // A command buffer reaches the table of the device in its header.
   g_call = {};
   auto draw = (PFN_vkCmdDrawIndexed)vk_device_trampolines.slots[VK_DEVICE_SLOT_CmdDrawIndexed];
   draw((VkCommandBuffer)&cmd.cmd, 3, 1, 7, -5, 9);
   EXPECT_EQ(g_call.first, &cmd.cmd);
   EXPECT_EQ(g_call.args, (std::vector<uint64_t>{3, 1, 7, (uint64_t)(int64_t)-5, 9}));

   g_call = {};
   auto submit = (PFN_vkQueueSubmit)vk_device_trampolines.slots[VK_DEVICE_SLOT_QueueSubmit];
   // A made-up address is enough, since the recorder stores the fence's value and does not look
   // behind it.
   const VkFence fence = vk_obj_to_handle<VkFence>((void *)0xFE0);
   EXPECT_EQ(submit((VkQueue)&queue.q, 2, nullptr, fence), VK_TIMEOUT);
   EXPECT_EQ(g_call.first, &queue.q);
   EXPECT_EQ(g_call.args, (std::vector<uint64_t>{2, 0, (uint64_t)fence}));

   // A 64-bit result comes back whole (edx:eax in the 32-bit build).
   g_call = {};
   auto address = (PFN_vkGetBufferDeviceAddress)
      vk_device_trampolines.slots[VK_DEVICE_SLOT_GetBufferDeviceAddress];
   // The device is its own starting point for finding the table, unlike the command buffer and the
   // queue, which lead to it. The null info is fine because the recorder only notes the pointer.
   EXPECT_EQ(address((VkDevice)rt.device.get(), nullptr), 0x123456789ABCDEF0ull);
   EXPECT_EQ(g_call.first, rt.device.get());

   // Reached through the instance's lookup, before any device exists.
   g_call = {};
   // The lookup is given just the instance, yet the call must land in the recorder installed in
   // the device's table, because the command buffer passed to the call selects that table.
   auto looked_up = (PFN_vkCmdDrawIndexed)vk_instance_lookup_proc_unchecked(rt.instance.get(),
                                                                            "vkCmdDrawIndexed");
   looked_up((VkCommandBuffer)&cmd.cmd, 1, 2, 3, 4, 5);
   EXPECT_EQ(g_call.calls, 1);
}

// No recorder is installed here, so the calls meet empty slots. What comes back depends on the
// return type: VK_ERROR_UNKNOWN for a VkResult, 0 for a device address and nothing for a void
// command.
TEST(Trampolines, AnEmptySlotReturnsAnErrorInsteadOfJumpingToNull)
{
   test_runtime rt;
   test_command_buffer cmd(rt.device.get());
   auto submit = (PFN_vkQueueSubmit)vk_device_trampolines.slots[VK_DEVICE_SLOT_QueueSubmit];
   test_queue queue(rt.device.get());
   EXPECT_EQ(submit((VkQueue)&queue.q, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_UNKNOWN);
   auto gpifp = (PFN_vkGetPhysicalDeviceImageFormatProperties)
      vk_physdev_trampolines.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceImageFormatProperties];
   VkImageFormatProperties props;
   EXPECT_EQ(gpifp((VkPhysicalDevice)rt.pdev.get(), VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_2D,
                   VK_IMAGE_TILING_OPTIMAL, 0, 0, &props),
             VK_ERROR_UNKNOWN);
   auto address = (PFN_vkGetBufferDeviceAddress)
      vk_device_trampolines.slots[VK_DEVICE_SLOT_GetBufferDeviceAddress];
   EXPECT_EQ(address((VkDevice)rt.device.get(), nullptr), 0u);
   auto draw = (PFN_vkCmdDraw)vk_device_trampolines.slots[VK_DEVICE_SLOT_CmdDraw];
   draw((VkCommandBuffer)&cmd.cmd, 3, 1, 0, 0); // returns without effect
}

TEST(Trampolines, EverySlotHasItsOwnTrampoline)
{
   // Compares each trampoline with all earlier ones, which also names the slots at fault when it
   // fails. The device table is checked by sorting instead, which avoids the quadratic number of
   // comparisons.
   for (uint32_t s = 0; s < VK_PHYSDEV_SLOT_COUNT; s++) {
      ASSERT_NE(vk_physdev_trampolines.slots[s], nullptr);
      for (uint32_t t = 0; t < s; t++)
         ASSERT_NE(vk_physdev_trampolines.slots[s], vk_physdev_trampolines.slots[t]);
   }
   // A copy, because sorting must not disturb the slot order of the real table.
   std::vector<PFN_vkVoidFunction> seen(vk_device_trampolines.slots,
                                        vk_device_trampolines.slots + VK_DEVICE_SLOT_COUNT);
   // The pointers are compared as integers, since the language does not guarantee an order for
   // function pointers under <.
   std::sort(seen.begin(), seen.end(), [](auto a, auto b) {
      return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
   });
   // After sorting, equal pointers stand next to each other, so one pass over neighbours finds any
   // trampoline that is used twice.
   EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
   // Null converts to the smallest integer and would sort to the front, so this single check
   // covers every slot.
   EXPECT_NE(seen.front(), nullptr);
}

} // namespace
