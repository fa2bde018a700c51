// Debug-report callbacks, debug-utils messengers, object names and label stacks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_recorder.h"
#include "vulkan/runtime/object/debug.h"

namespace {

// Checks how debug messages, object names and labels travel from the Vulkan entry points into the
// runtime's own state. Message tests register recorders and then send through both the entry point
// and the internal dispatch, comparing who was called and with what. Name and label tests read the
// stored copies directly and use the live-allocation count to show who owns them. GoogleTest
// builds a new fixture for each test, so changes to the runtime, such as replaced dispatch slots
// or forced allocation failures, do not reach the next one.
struct debug_test : ::testing::Test {
   test_runtime rt;
   VkInstance inst = (VkInstance)rt.instance.get();
   VkDevice dev = (VkDevice)rt.device.get();
};

// ---------------------------------------------------------------------------------------------
// Messengers

TEST_F(debug_test, MessengersAreCalledInCreationOrderWhenBothMasksMatch)
{
   // Shared by the four recorders, so that the order of calls across messengers can be seen and
   // not just the calls each one got.
   call_order order;
   messenger_recorder a{"A", &order}, b{"B", &order}, c{"C", &order}, d{"D", &order};
   // One bit for each of the four severities: verbose 0x1, info 0x10, warning 0x100 and error
   // 0x1000. The 0x7 used below is general 1, validation 2 and performance 4.
   const VkDebugUtilsMessageSeverityFlagsEXT all_sev = 0x1111;
   scoped_messenger ma(rt.instance.get(), &a, all_sev, 0x7);
   scoped_messenger mb(rt.instance.get(), &b, all_sev, 0x7);
   // Type matches, severity does not / severity matches, type does not.
   scoped_messenger mc(rt.instance.get(), &c, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 0x7);
   // Performance is 4 and the message below carries types 1 | 2 = 3, so 4 & 3 is 0 and this
   // messenger is skipped.
   scoped_messenger md(rt.instance.get(), &d, all_sev, VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT);

   VkDebugUtilsMessengerCallbackDataEXT data = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
   data.pMessageIdName = "id";
   data.messageIdNumber = 17;
   data.pMessage = "hello";
   vk_generic_SubmitDebugUtilsMessageEXT(inst, VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
                                         VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
                                         &data);
   // The warning is 0x100. It meets the masks of A and B, but 0x1000 & 0x100 is 0 for C.
   EXPECT_EQ(order.names, (std::vector<std::string>{"A", "B"}));
   ASSERT_EQ(a.messages.size(), 1u);
   EXPECT_EQ(a.messages[0].types, 0x3u); // handed on unmasked
   EXPECT_EQ(a.messages[0].id_number, 17);
   EXPECT_EQ(a.messages[0].text, "hello");

   // The runtime's own dispatch reaches the same messengers.
   order.names.clear();
   // An error of type performance meets all four mask pairs, which also shows that C and D were
   // registered properly and were silent above because of their masks.
   vk_debug_utils_dispatch(rt.instance.get(), VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                           VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT, &data);
   EXPECT_EQ(order.names, (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(debug_test, MessengerLifetimeAndAllocation)
{
   messenger_recorder r{"r"};
   const auto info = r.create_info(0x1111, 0x7);
   // Separate from the fixture's allocator, so the two counts tell which callbacks an allocation
   // went through.
   test_allocator app;
   VkDebugUtilsMessengerEXT with_app = VK_NULL_HANDLE, with_instance = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateDebugUtilsMessengerEXT(inst, &info, &app.cb, &with_app), VK_SUCCESS);
   ASSERT_EQ(vk_generic_CreateDebugUtilsMessengerEXT(inst, &info, nullptr, &with_instance),
             VK_SUCCESS);
   // With null callbacks the messenger comes from the instance's allocator, hence one live
   // allocation on each side.
   EXPECT_EQ(app.live, 1);
   EXPECT_EQ(rt.alloc.live, 1);
   auto *m = vk_obj_from_handle<vk_debug_utils_messenger_obj>(with_app);
   EXPECT_EQ(m->base.type, VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT);
   EXPECT_EQ(m->base.client_visible, 1);
   // The header points to neither a device nor an instance, so code that holds a messenger cannot
   // reach its owner through the header.
   EXPECT_EQ(m->base.device, nullptr);
   EXPECT_EQ(m->base.instance, nullptr);
   // Kept in the object because a later name has to be allocated, and freed, through the same
   // callbacks.
   EXPECT_EQ(m->alloc.pUserData, &app); // the callbacks it was made with

   // A name given to a messenger lives in the messenger's own callbacks.
   VkDebugUtilsObjectNameInfoEXT name = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
   name.objectType = VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT;
   name.objectHandle = (uint64_t)with_app;
   name.pObjectName = "app messenger";
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &name), VK_SUCCESS);
   // The messenger itself and its copied name. The call went through the device, yet the fixture's
   // allocator was not used.
   EXPECT_EQ(app.live, 2);

   // One destroy brings the count from 2 to 0, so it has to release the name as well as the
   // messenger.
   vk_generic_DestroyDebugUtilsMessengerEXT(inst, with_app, &app.cb);
   EXPECT_EQ(app.live, 0);
   vk_generic_DestroyDebugUtilsMessengerEXT(inst, with_instance, nullptr);
   // Destroying a null handle must do nothing.
   vk_generic_DestroyDebugUtilsMessengerEXT(inst, VK_NULL_HANDLE, nullptr);
   EXPECT_EQ(rt.alloc.live, 0);
   EXPECT_TRUE(vk_list_is_empty(&rt.instance->messengers.messengers));

   // Zero makes the very next allocation fail.
   app.fail_after = 0;
   EXPECT_EQ(vk_generic_CreateDebugUtilsMessengerEXT(inst, &info, &app.cb, &with_app),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   // A failed create must leave no half-made messenger linked, or a later dispatch would walk into
   // it.
   EXPECT_TRUE(vk_list_is_empty(&rt.instance->messengers.messengers));
}

TEST_F(debug_test, InstanceCreationMessengersGetPlainCallbackData)
{
   messenger_recorder early{"early"};
   // Registers the recorder for the time of instance creation, apart from the messengers made
   // through the create entry point.
   creation_messenger chained(rt.instance.get(), &early);
   // This path takes a bare id name, id number and text and builds the callback data itself, so
   // the object and label arrays have nothing to hold.
   vk_debug_utils_dispatch_instance(rt.instance.get(), VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT,
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, "where", 5, "what");
   ASSERT_EQ(early.messages.size(), 1u);
   EXPECT_EQ(early.messages[0].id_name, "where");
   EXPECT_EQ(early.messages[0].id_number, 5);
   EXPECT_EQ(early.messages[0].text, "what");
   EXPECT_TRUE(early.messages[0].objects.empty());
   EXPECT_TRUE(early.messages[0].queue_labels.empty());
}

// ---------------------------------------------------------------------------------------------
// Debug-report callbacks

TEST_F(debug_test, ReportCallbacksFilterByFlagsInCreationOrder)
{
   call_order order;
   report_recorder errors{"errors", &order}, all{"all", &order}, perf{"perf", &order};
   scoped_report_callback ce(rt.instance.get(), &errors, VK_DEBUG_REPORT_ERROR_BIT_EXT);
   // 0x1F holds all five report flags: information 1, warning 2, performance warning 4, error 8
   // and debug 0x10.
   scoped_report_callback ca(rt.instance.get(), &all, 0x1F);
   scoped_report_callback cp(rt.instance.get(), &perf, VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT);
   auto *cb = vk_obj_from_handle<vk_debug_report_callback_obj>(ce.handle);
   // Unlike a messenger, a report callback has its instance recorded in the header.
   EXPECT_EQ(cb->base.instance, rt.instance.get());
   EXPECT_EQ(cb->base.client_visible, 1);

   // The flags are 8 | 2 = 0xA. One shared bit is enough to match: 8 for the first callback, both
   // bits for the second, none for the performance one, whose mask is 4.
   vk_generic_DebugReportMessageEXT(inst, VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT,
                                    VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT, 0x1234, 8, -3, "layer",
                                    "text");
   EXPECT_EQ(order.names, (std::vector<std::string>{"errors", "all"}));
   ASSERT_EQ(errors.reports.size(), 1u);
   const recorded_report &r = errors.reports[0];
   // The callback asked for errors alone (8) but still sees the warning bit, because the mask
   // decides whether it is called and does not trim the flags.
   EXPECT_EQ(r.flags, (VkDebugReportFlagsEXT)0xA); // unmasked
   EXPECT_EQ(r.object_type, VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT);
   EXPECT_EQ(r.object, 0x1234u);
   EXPECT_EQ(r.location, 8u);
   EXPECT_EQ(r.code, -3);
   EXPECT_EQ(r.prefix, "layer");
   EXPECT_EQ(r.text, "text");

   // The runtime's dispatch: the object's header type and address.
   order.names.clear();
   // The object is passed as a header pointer, and its type and handle value are derived from it
   // instead of being given by the caller.
   vk_debug_report_dispatch(&rt.instance->debug_report, VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT,
                            &rt.device->base, 0, 0, "ZORN", "perf");
   EXPECT_EQ(order.names, (std::vector<std::string>{"all", "perf"}));
   // A plain cast is enough here, since a device has the same number in both enums.
   EXPECT_EQ(perf.reports[0].object_type, (VkDebugReportObjectTypeEXT)VK_OBJECT_TYPE_DEVICE);
   EXPECT_EQ(perf.reports[0].object, vk_obj_to_u64(rt.device.get()));
}

TEST_F(debug_test, ReportCallbackLifetimeAndAllocation)
{
   report_recorder r{"r"};
   const auto info = r.create_info(0x1F);
   // Given to create and destroy alike: memory from one set of callbacks must go back to the same
   // set.
   test_allocator app;
   VkDebugReportCallbackEXT cb = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateDebugReportCallbackEXT(inst, &info, &app.cb, &cb), VK_SUCCESS);
   EXPECT_EQ(app.live, 1);
   EXPECT_EQ(app.last_scope, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   vk_generic_DestroyDebugReportCallbackEXT(inst, cb, &app.cb);
   EXPECT_EQ(app.live, 0);
   vk_generic_DestroyDebugReportCallbackEXT(inst, VK_NULL_HANDLE, nullptr);
   // Sent with every flag set after the callback is gone, so a stale list entry would show up as a
   // recorded report.
   vk_generic_DebugReportMessageEXT(inst, 0x1F, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 0,
                                    "p", "m");
   EXPECT_TRUE(r.reports.empty());

   app.fail_after = 0;
   EXPECT_EQ(vk_generic_CreateDebugReportCallbackEXT(inst, &info, &app.cb, &cb),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   // The failed create must not have linked anything into the list.
   EXPECT_TRUE(vk_list_is_empty(&rt.instance->debug_report.callbacks));
}

// ---------------------------------------------------------------------------------------------
// Object names

struct named_obj {
   // The name is stored in this header, so a bare header is all that naming needs. As the only
   // member it also gives the object its address, which serves as the handle.
   vk_obj_header base;
};

TEST_F(debug_test, ObjectNamesAreCopiedReplacedAndCleared)
{
   named_obj obj = {};
   // Ties the header to the device, whose allocator then pays for the name copies counted below.
   vk_obj_base_setup(rt.device.get(), &obj.base, VK_OBJECT_TYPE_IMAGE);
   VkDebugUtilsObjectNameInfoEXT info = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
   info.objectType = VK_OBJECT_TYPE_IMAGE;
   info.objectHandle = vk_obj_to_u64(&obj);

   char name[] = "albedo";
   info.pObjectName = name;
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &info), VK_SUCCESS);
   // Changing the caller's buffer after the call shows that the runtime made its own copy.
   name[0] = 'X';
   EXPECT_STREQ(obj.base.debug_name, "albedo");
   EXPECT_EQ(rt.alloc.live, 1);

   info.pObjectName = "";
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &info), VK_SUCCESS);
   ASSERT_NE(obj.base.debug_name, nullptr);
   EXPECT_STREQ(obj.base.debug_name, "");
   // Still one allocation: setting a name over an old one frees the old copy.
   EXPECT_EQ(rt.alloc.live, 1);

   // A null name clears the stored one and gives its memory back, so the count falls to zero.
   info.pObjectName = nullptr;
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &info), VK_SUCCESS);
   EXPECT_EQ(obj.base.debug_name, nullptr);
   EXPECT_EQ(rt.alloc.live, 0);

   // Out of memory: the old name is gone and no new one is kept.
   info.pObjectName = "first";
   vk_generic_SetDebugUtilsObjectNameEXT(dev, &info);
   // The first name is set before failures begin, so there is an old name for the failing call to
   // drop.
   rt.alloc.fail_after = 0;
   info.pObjectName = "second";
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &info), VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(obj.base.debug_name, nullptr);
   // A negative value lets allocations succeed again, which the next part needs.
   rt.alloc.fail_after = -1;

   // Teardown frees the name.
   info.pObjectName = "last";
   vk_generic_SetDebugUtilsObjectNameEXT(dev, &info);
   vk_obj_base_teardown(&obj.base);
   EXPECT_EQ(rt.alloc.live, 0);

   VkDebugUtilsObjectTagInfoEXT tag = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_TAG_INFO_EXT};
   // Tags are accepted and not examined: nothing but the structure type is filled in here.
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectTagEXT(dev, &tag), VK_SUCCESS);
}

TEST_F(debug_test, SurfaceNamesLiveInTheDeviceKeyedByTheWholeHandle)
{
   VkDebugUtilsObjectNameInfoEXT info = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
   info.objectType = VK_OBJECT_TYPE_SURFACE_KHR;
   // Never dereferenced; they differ only in their high halves.
   const uint64_t a = 0x0000000100000040ull, b = 0x0000000200000040ull;
   auto name_of = [&](uint64_t h) -> std::string {
      // The table may not exist before a surface gets its first name.
      if (!rt.device->surface_names)
         return "(none)";
      util_hashmap_entry *e = util_hashmap_search(rt.device->surface_names, &h);
      // Reads the entry by its layout, an 8-byte handle followed by the name pointer, so this
      // offset has to change if the entry does.
      return e ? *(const char *const *)((const char *)e->data + sizeof(uint64_t)) : "(none)";
   };
   info.objectHandle = a;
   info.pObjectName = "window";
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &info), VK_SUCCESS);
   info.objectHandle = b;
   info.pObjectName = "offscreen";
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &info), VK_SUCCESS);
   EXPECT_EQ(name_of(a), "window");
   EXPECT_EQ(name_of(b), "offscreen");

   info.objectHandle = a;
   info.pObjectName = "main window";
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &info), VK_SUCCESS);
   EXPECT_EQ(name_of(a), "main window");
   // One live allocation per named surface. The count would be 3 if renaming had leaked the old
   // text.
   EXPECT_EQ(rt.alloc.live, 2);

   info.pObjectName = nullptr;
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &info), VK_SUCCESS);
   EXPECT_EQ(name_of(a), "(none)");
   EXPECT_EQ(name_of(b), "offscreen");
   // Clearing a name removes its entry and memory, and leaves the other surface alone.
   EXPECT_EQ(rt.alloc.live, 1);

   rt.alloc.fail_after = 0;
   info.objectHandle = a;
   info.pObjectName = "again";
   EXPECT_EQ(vk_generic_SetDebugUtilsObjectNameEXT(dev, &info), VK_ERROR_OUT_OF_HOST_MEMORY);
   // The failed call must not leave behind an entry without a name.
   EXPECT_EQ(name_of(a), "(none)");
   rt.alloc.fail_after = -1;
   // The device's teardown (the fixture) frees the remaining name.
}

// Plain globals, because the recording functions are called through a function table and have no
// user data. The structures are copied but not what they point to, so names and tags must outlive
// the checks.
VkDebugUtilsObjectNameInfoEXT g_name_seen;
VkDebugUtilsObjectTagInfoEXT g_tag_seen;

VKAPI_ATTR VkResult VKAPI_CALL record_name(VkDevice, const VkDebugUtilsObjectNameInfoEXT *info)
{
   g_name_seen = *info;
   // An unusual result on purpose: seeing it come back proves that the marker call returned what
   // the table entry returned.
   return VK_INCOMPLETE;
}

VKAPI_ATTR VkResult VKAPI_CALL record_tag(VkDevice, const VkDebugUtilsObjectTagInfoEXT *info)
{
   g_tag_seen = *info;
   return VK_TIMEOUT;
}

TEST_F(debug_test, MarkerCallsGoThroughTheDispatchTableWithConvertedTypes)
{
   // Replacing the slots shows that marker calls go through the device's table and do not call the
   // runtime's own functions directly.
   rt.device->dispatch.slots[VK_DEVICE_SLOT_SetDebugUtilsObjectNameEXT] = (PFN_vkVoidFunction)record_name;
   rt.device->dispatch.slots[VK_DEVICE_SLOT_SetDebugUtilsObjectTagEXT] = (PFN_vkVoidFunction)record_tag;
   // The first six report types have other numbers as object types and must be translated. The
   // last three rows must keep their value; a buffer, for example, is 9 in both enums.
   const std::pair<uint32_t, uint32_t> conversions[] = {
      {26, VK_OBJECT_TYPE_SURFACE_KHR},
      {27, VK_OBJECT_TYPE_SWAPCHAIN_KHR},
      {28, VK_OBJECT_TYPE_DEBUG_REPORT_CALLBACK_EXT},
      {29, VK_OBJECT_TYPE_DISPLAY_KHR},
      {30, VK_OBJECT_TYPE_DISPLAY_MODE_KHR},
      {33, VK_OBJECT_TYPE_VALIDATION_CACHE_EXT},
      {31, 31},
      {9, VK_OBJECT_TYPE_BUFFER},
      {1000156000, 1000156000},
   };
   for (const auto &[report_type, object_type] : conversions) {
      VkDebugMarkerObjectNameInfoEXT marker = {VK_STRUCTURE_TYPE_DEBUG_MARKER_OBJECT_NAME_INFO_EXT};
      marker.objectType = (VkDebugReportObjectTypeEXT)report_type;
      marker.object = 0xABCD;
      marker.pObjectName = "named";
      // Cleared every time, so a call that never arrives cannot pass on the record of the previous
      // row.
      g_name_seen = {};
      EXPECT_EQ(vk_generic_DebugMarkerSetObjectNameEXT(dev, &marker), VK_INCOMPLETE);
      EXPECT_EQ(g_name_seen.sType, VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
      // The marker record is rebuilt as a new structure and its chain is not carried over.
      EXPECT_EQ(g_name_seen.pNext, nullptr);
      EXPECT_EQ((uint32_t)g_name_seen.objectType, object_type) << report_type;
      EXPECT_EQ(g_name_seen.objectHandle, 0xABCDu);
      EXPECT_STREQ(g_name_seen.pObjectName, "named");
   }
   const uint8_t bytes[3] = {1, 2, 3};
   VkDebugMarkerObjectTagInfoEXT tag = {VK_STRUCTURE_TYPE_DEBUG_MARKER_OBJECT_TAG_INFO_EXT};
   tag.objectType = VK_DEBUG_REPORT_OBJECT_TYPE_SWAPCHAIN_KHR_EXT;
   tag.object = 0x77;
   tag.tagName = 99;
   tag.tagSize = sizeof(bytes);
   tag.pTag = bytes;
   EXPECT_EQ(vk_generic_DebugMarkerSetObjectTagEXT(dev, &tag), VK_TIMEOUT);
   EXPECT_EQ(g_tag_seen.sType, VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_TAG_INFO_EXT);
   // Tags go through the same type translation as names: 27 becomes the swapchain object type.
   EXPECT_EQ(g_tag_seen.objectType, VK_OBJECT_TYPE_SWAPCHAIN_KHR);
   EXPECT_EQ(g_tag_seen.objectHandle, 0x77u);
   EXPECT_EQ(g_tag_seen.tagName, 99u);
   EXPECT_EQ(g_tag_seen.tagSize, 3u);
   // The same pointer, not just equal bytes: the tag data is handed on without a copy.
   EXPECT_EQ(g_tag_seen.pTag, bytes);
}

// ---------------------------------------------------------------------------------------------
// Label stacks

std::vector<std::string> names_of(const vk_label_stack *s)
{
   std::vector<std::string> out;
   for (uint32_t i = 0; i < vk_label_stack_count(s); i++) {
      const char *n = vk_label_stack_data(s)[i].pLabelName;
      // Building a std::string from a null pointer is undefined, so labels without a name get a
      // visible marker.
      out.push_back(n ? n : "(null)");
   }
   return out;
}

TEST_F(debug_test, CommandBufferLabelSequences)
{
   enum op { begin, end, insert };
   struct step {
      op what;
      const char *name;
   };
   struct sequence {
      // Steps to run, the names left from bottom to top, and whether the latest label is a region
      // (true) or a single inserted label (false).
      std::vector<step> steps;
      std::vector<std::string> stack;
      bool region_begun;
   };
   // An inserted label lasts until the next label call, which removes it first. In the first row Y
   // is pushed, Z replaces it, and the end then drops Z and the region X, leaving nothing. In the
   // second row, beginning W removes Y, which gives X, W. An end on an empty stack is harmless,
   // and region_begun is true whenever no inserted label is on top.
   const sequence sequences[] = {
      {{{begin, "X"}, {insert, "Y"}, {insert, "Z"}, {end, nullptr}}, {}, true},
      {{{begin, "X"}, {insert, "Y"}, {begin, "W"}}, {"X", "W"}, true},
      {{{end, nullptr}}, {}, true},
      {{{insert, "Y"}}, {"Y"}, false},
      {{{insert, "Y"}, {insert, "Z"}}, {"Z"}, false},
      {{{begin, "A"}, {begin, "B"}, {end, nullptr}}, {"A"}, true},
      {{{begin, "A"}, {begin, "B"}, {insert, "I"}, {end, nullptr}}, {"A"}, true},
      {{{insert, "I"}, {end, nullptr}}, {}, true},
      {{{begin, nullptr}, {insert, "I"}}, {"(null)", "I"}, false},
   };
   for (const sequence &seq : sequences) {
      // A new command buffer per sequence, so no labels carry over; its destruction frees those
      // that a sequence leaves open.
      test_command_buffer cmd(rt.device.get());
      VkCommandBuffer h = (VkCommandBuffer)&cmd.cmd;
      // Spells out the steps taken, so that a failed comparison names its sequence.
      std::string trace;
      for (const step &s : seq.steps) {
         VkDebugUtilsLabelEXT label = {VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
         label.pLabelName = s.name;
         switch (s.what) {
         case begin:
            vk_generic_CmdBeginDebugUtilsLabelEXT(h, &label);
            trace += std::string("begin ") + (s.name ? s.name : "null") + "; ";
            break;
         case end:
            vk_generic_CmdEndDebugUtilsLabelEXT(h);
            trace += "end; ";
            break;
         case insert:
            vk_generic_CmdInsertDebugUtilsLabelEXT(h, &label);
            // Unlike a begin step, an insert step needs a name in the table, because it is joined
            // in without a null check.
            trace += std::string("insert ") + s.name + "; ";
            break;
         }
      }
      EXPECT_EQ(names_of(&cmd.cmd.labels), seq.stack) << trace;
      EXPECT_EQ(cmd.cmd.labels.region_begun, seq.region_begun) << trace;
   }
   // Some sequences end with open labels, so this also covers the cleanup when a command buffer
   // goes away.
   EXPECT_EQ(rt.alloc.live, 0); // every copied name freed
}

TEST_F(debug_test, LabelsOwnTheirNamesAndKeepTheirColours)
{
   test_command_buffer cmd(rt.device.get());
   char name[] = "shadow pass";
   // Gives the label a non-null chain, so the check that the stored one is null means something.
   int chain_marker = 0;
   VkDebugUtilsLabelEXT label = {VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, &chain_marker, name,
                                 {0.25f, 0.5f, 0.75f, 1.0f}};
   vk_generic_CmdBeginDebugUtilsLabelEXT((VkCommandBuffer)&cmd.cmd, &label);
   name[0] = 'X';
   const VkDebugUtilsLabelEXT *stored = vk_label_stack_data(&cmd.cmd.labels);
   EXPECT_STREQ(stored->pLabelName, "shadow pass");
   EXPECT_NE(stored->pLabelName, name);
   EXPECT_EQ(stored->color[2], 0.75f);
   EXPECT_EQ(stored->pNext, nullptr); // the caller's chain is not kept
   EXPECT_EQ(rt.alloc.live, 1);

   // A name that cannot be copied: the label is kept without one.
   rt.alloc.fail_after = 0;
   // The command returns nothing, so it cannot report the failure. Keeping the nameless label
   // still keeps begins and ends balanced.
   vk_generic_CmdInsertDebugUtilsLabelEXT((VkCommandBuffer)&cmd.cmd, &label);
   rt.alloc.fail_after = -1;
   EXPECT_EQ(names_of(&cmd.cmd.labels), (std::vector<std::string>{"shadow pass", "(null)"}));

   // Marker records become labels.
   VkDebugMarkerMarkerInfoEXT marker = {VK_STRUCTURE_TYPE_DEBUG_MARKER_MARKER_INFO_EXT};
   marker.pMarkerName = "marker";
   marker.color[0] = 0.125f;
   vk_generic_CmdDebugMarkerBeginEXT((VkCommandBuffer)&cmd.cmd, &marker);
   // The nameless label was an inserted one, so beginning the marker region removed it.
   EXPECT_EQ(names_of(&cmd.cmd.labels), (std::vector<std::string>{"shadow pass", "marker"}));
   EXPECT_EQ(vk_label_stack_data(&cmd.cmd.labels)[1].color[0], 0.125f);
   EXPECT_EQ(vk_label_stack_data(&cmd.cmd.labels)[1].sType, VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT);
   vk_generic_CmdDebugMarkerInsertEXT((VkCommandBuffer)&cmd.cmd, &marker);
   vk_generic_CmdDebugMarkerEndEXT((VkCommandBuffer)&cmd.cmd);
   // The end removed two labels, the inserted marker and the region below it, and left the outer
   // region open.
   EXPECT_EQ(names_of(&cmd.cmd.labels), (std::vector<std::string>{"shadow pass"}));

   vk_label_stack_reset(rt.device.get(), &cmd.cmd.labels);
   EXPECT_EQ(vk_label_stack_count(&cmd.cmd.labels), 0u);
   // Back to the starting state, in which no inserted label waits to be removed.
   EXPECT_EQ(cmd.cmd.labels.region_begun, 1);
   EXPECT_EQ(rt.alloc.live, 0);
}

TEST_F(debug_test, QueueLabelsWithAndWithoutTheLabelLock)
{
   // Runs the same calls on a queue that the application synchronizes and on one that does its own
   // locking; the results must not differ.
   for (VkDeviceQueueCreateFlags flags :
        {(VkDeviceQueueCreateFlags)0,
         (VkDeviceQueueCreateFlags)VK_DEVICE_QUEUE_CREATE_INTERNALLY_SYNCHRONIZED_BIT_KHR}) {
      test_queue q(rt.device.get(), flags);
      VkQueue h = (VkQueue)&q.q;
      VkDebugUtilsLabelEXT label = {VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
      label.pLabelName = "submit";
      vk_generic_QueueBeginDebugUtilsLabelEXT(h, &label);
      label.pLabelName = "present";
      vk_generic_QueueInsertDebugUtilsLabelEXT(h, &label);
      EXPECT_EQ(names_of(&q.q.labels), (std::vector<std::string>{"submit", "present"}));
      // A lock left held here would block the next label call on a queue that takes it.
      EXPECT_EQ(q.q.label_lock.word, 0u); // released
      vk_generic_QueueEndDebugUtilsLabelEXT(h);
      // One end clears both, the inserted "present" and the region "submit" below it.
      EXPECT_EQ(vk_label_stack_count(&q.q.labels), 0u);
      EXPECT_EQ(q.q.labels.region_begun, 1);
   }
   EXPECT_EQ(rt.alloc.live, 0);
}

} // namespace
