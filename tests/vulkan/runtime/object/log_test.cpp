// The runtime log and VkResult error reports, observed through recording messengers,
// debug-report callbacks and the common logger's output on standard error.

#include <gtest/gtest.h>

#include <string>

#include "debug_recorder.h"
#include "vulkan/runtime/object/log.h"

namespace {

// Sends messages through vk_log_emit and vk_report_result_error and compares what the recorders or
// the captured standard error received. The fixture supplies a runtime and a client-visible
// buffer; a test attaches a recorder to the instance through a scoped object, emits, then reads
// the recorded entries. The outcome depends on state the tests change directly: the client_visible
// flag in object headers, the instance's common_logger flag, debug names and label stacks.
// Recordings pile up, so loops clear them before each case.
struct test_buffer_obj {
   vk_obj_header base;
};

// The recorders hear nothing by themselves; a test has to tie msgs or reports to the instance
// first. A new fixture is built for each test, so changes to the runtime's flags need not be
// undone.
struct log_test : ::testing::Test {
   test_runtime rt;
   messenger_recorder msgs{"utils"};
   report_recorder reports{"report"};
   test_buffer_obj buffer = {};

   void SetUp() override
   {
      vk_obj_base_setup(rt.device.get(), &buffer.base, VK_OBJECT_TYPE_BUFFER);
      // Setup leaves the flag at 0, and an invisible object is left out of messages, so without
      // this line the tests that expect the buffer would find no object.
      buffer.base.client_visible = 1;
   }
   // GoogleTest calls this before the fixture's members are destroyed, so the device the header
   // refers to still exists.
   void TearDown() override { vk_obj_base_teardown(&buffer.base); }
};

// Three ways to end up with no instance: a count of zero with a null pointer, a negative count,
// and a null object for a result report.
TEST_F(log_test, NothingHappensWithoutAnInstance)
{
   scoped_messenger m(rt.instance.get(), &msgs);
   // With a count of zero the pointer argument is the instance itself rather than an array, so
   // null here leaves no target.
   vk_log_emit(VK_LOG_SEVERITY_ERROR, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 0, nullptr,
               "f.c", 1, "nobody hears %d", 1);
   // A negative count names no objects and no instance.
   const void *objs[] = {&buffer.base};
   vk_log_emit(VK_LOG_SEVERITY_ERROR, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, -1, objs,
               "f.c", 1, "bad count");
   // The result comes back even though nothing can be reported, with or without a format string.
   EXPECT_EQ(vk_report_result_error(nullptr, VK_ERROR_DEVICE_LOST, "f.c", 2, "lost %s", "it"),
             VK_ERROR_DEVICE_LOST);
   EXPECT_EQ(vk_report_result_error(nullptr, VK_ERROR_UNKNOWN, "f.c", 3, nullptr),
             VK_ERROR_UNKNOWN);
   // A messenger is attached to the runtime's instance, so an empty list shows that nothing was
   // sent there, not merely that nobody was listening.
   EXPECT_TRUE(msgs.messages.empty());
}

// The result code decides which level of the hierarchy is named, and the object passed in is only
// the starting point. Out of device memory reported on a buffer names the device; reported on the
// physical device, which has no device above it, the message still goes out but names no object.
TEST_F(log_test, ResultReportsPickTheObjectByResult)
{
   scoped_messenger m(rt.instance.get(), &msgs);
   // The header is the first member of test_buffer_obj, so &buffer and the &buffer.base passed to
   // the reports are the same address.
   const uint64_t inst = vk_obj_to_u64(rt.instance.get()), dev = vk_obj_to_u64(rt.device.get()),
                  pdev = vk_obj_to_u64(rt.pdev.get()), buf = vk_obj_to_u64(&buffer);
   struct report_case {
      const vk_obj_header *on;
      VkResult result;
      VkObjectType type; // VK_OBJECT_TYPE_UNKNOWN: no object
      uint64_t handle;
   };
   const report_case cases[] = {
      {&buffer.base, VK_ERROR_OUT_OF_HOST_MEMORY, VK_OBJECT_TYPE_INSTANCE, inst},
      {&buffer.base, VK_ERROR_LAYER_NOT_PRESENT, VK_OBJECT_TYPE_INSTANCE, inst},
      {&buffer.base, VK_ERROR_EXTENSION_NOT_PRESENT, VK_OBJECT_TYPE_INSTANCE, inst},
      {&buffer.base, VK_ERROR_UNKNOWN, VK_OBJECT_TYPE_INSTANCE, inst},
      {&buffer.base, VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_OBJECT_TYPE_DEVICE, dev},
      {&buffer.base, VK_ERROR_MEMORY_MAP_FAILED, VK_OBJECT_TYPE_DEVICE, dev},
      {&buffer.base, VK_ERROR_TOO_MANY_OBJECTS, VK_OBJECT_TYPE_DEVICE, dev},
      {&buffer.base, VK_ERROR_FEATURE_NOT_PRESENT, VK_OBJECT_TYPE_PHYSICAL_DEVICE, pdev},
      {&buffer.base, VK_ERROR_INITIALIZATION_FAILED, VK_OBJECT_TYPE_BUFFER, buf},
      {&buffer.base, VK_SUCCESS, VK_OBJECT_TYPE_BUFFER, buf},
      {&rt.pdev->base, VK_ERROR_FEATURE_NOT_PRESENT, VK_OBJECT_TYPE_PHYSICAL_DEVICE, pdev},
      {&rt.pdev->base, VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_OBJECT_TYPE_UNKNOWN, 0},
      {&rt.pdev->base, VK_ERROR_OUT_OF_HOST_MEMORY, VK_OBJECT_TYPE_INSTANCE, inst},
      {&rt.instance->base, VK_ERROR_FEATURE_NOT_PRESENT, VK_OBJECT_TYPE_UNKNOWN, 0},
      {&rt.instance->base, VK_ERROR_INCOMPATIBLE_DRIVER, VK_OBJECT_TYPE_INSTANCE, inst},
      {&rt.device->base, VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_OBJECT_TYPE_DEVICE, dev},
   };
   for (const report_case &c : cases) {
      // Without clearing, the size check and index 0 below would see messages from earlier cases.
      msgs.messages.clear();
      // The call hands back the result it was given, which lets a caller report and return in one
      // statement.
      EXPECT_EQ(vk_report_result_error(c.on, c.result, "src/x.c", 12, "%s failed", "thing"),
                c.result);
      // An ASSERT, because the next line indexes the vector and must not run on an empty one.
      ASSERT_EQ(msgs.messages.size(), 1u);
      const recorded_message &m = msgs.messages[0];
      // Result reports go out as warnings, even for codes that describe errors.
      EXPECT_EQ(m.severity, VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT);
      EXPECT_EQ(m.types, (VkDebugUtilsMessageTypeFlagsEXT)VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT);
      // The source position becomes the message id name as file, colon and line: "src/x.c" and 12
      // give "src/x.c:12". The id number stays 0.
      EXPECT_EQ(m.id_name, "src/x.c:12");
      EXPECT_EQ(m.id_number, 0);
      if (c.type == VK_OBJECT_TYPE_UNKNOWN) {
         EXPECT_TRUE(m.objects.empty()) << "result " << c.result;
      } else {
         ASSERT_EQ(m.objects.size(), 1u) << "result " << c.result;
         EXPECT_EQ(m.objects[0].type, c.type) << "result " << c.result;
         EXPECT_EQ(m.objects[0].handle, c.handle) << "result " << c.result;
      }
   }
}

// The result name is appended in parentheses when there is a format, and is the whole text when
// the format is null. A code without a name yields the fallback string of vk_result_name.
TEST_F(log_test, ResultReportTextCarriesTheResultName)
{
   scoped_messenger m(rt.instance.get(), &msgs);
   // 4096 is formatted first and the name follows it, giving "bo of 4096 bytes
   // (VK_ERROR_OUT_OF_DEVICE_MEMORY)".
   vk_report_result_error(&buffer.base, VK_ERROR_OUT_OF_DEVICE_MEMORY, "a.c", 3,
                          "bo of %u bytes", 4096u);
   vk_report_result_error(&buffer.base, VK_ERROR_DEVICE_LOST, "a.c", 4, nullptr);
   vk_report_result_error(&buffer.base, (VkResult)-424242, "a.c", 5, nullptr);
   ASSERT_EQ(msgs.messages.size(), 3u);
   EXPECT_EQ(msgs.messages[0].text, "bo of 4096 bytes (VK_ERROR_OUT_OF_DEVICE_MEMORY)");
   EXPECT_EQ(msgs.messages[1].text, "VK_ERROR_DEVICE_LOST");
   EXPECT_EQ(msgs.messages[2].text, "Unknown VkResult value.");
}

// Visibility affects only the object list: both messages are still delivered, with their text
// intact.
TEST_F(log_test, ObjectsUnderConstructionAreNeverShown)
{
   scoped_messenger m(rt.instance.get(), &msgs);
   buffer.base.client_visible = 0;
   vk_report_result_error(&buffer.base, VK_ERROR_INITIALIZATION_FAILED, "b.c", 1, "half made");
   // Out of device memory selects the device, not the buffer, so the device's own flag has to be
   // cleared to get an empty list.
   rt.device->base.client_visible = 0;
   vk_report_result_error(&buffer.base, VK_ERROR_OUT_OF_DEVICE_MEMORY, "b.c", 2, nullptr);
   ASSERT_EQ(msgs.messages.size(), 2u);
   EXPECT_TRUE(msgs.messages[0].objects.empty());
   EXPECT_TRUE(msgs.messages[1].objects.empty());
   EXPECT_EQ(msgs.messages[0].text, "half made (VK_ERROR_INITIALIZATION_FAILED)");
}

// Of the four elements, the null one and the hidden image are dropped, and the buffer and the
// device stay in their original order.
TEST_F(log_test, ObjectRecordsSkipNullAndInvisibleObjectsAndCarryNames)
{
   scoped_messenger m(rt.instance.get(), &msgs);
   // Its visibility flag keeps the 0 from setup, which is what makes this object hidden.
   test_buffer_obj hidden = {};
   vk_obj_base_setup(rt.device.get(), &hidden.base, VK_OBJECT_TYPE_IMAGE);
   // The name is a copy made with the device's callbacks because the header owns it and gives it
   // back to those callbacks on release; a string literal could not be freed that way.
   buffer.base.debug_name = vk_strdup(&rt.device->alloc, "vertices", VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   const void *objs[] = {nullptr, &buffer.base, &hidden.base, &rt.device->base};
   testing::internal::CaptureStderr();
   vk_log_emit(VK_LOG_SEVERITY_ERROR, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, 4, objs,
               "c.c", 9, "%d objects", 4);
   const std::string err = testing::internal::GetCapturedStderr();
   ASSERT_EQ(msgs.messages.size(), 1u);
   const recorded_message &msg = msgs.messages[0];
   EXPECT_EQ(msg.severity, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT);
   EXPECT_EQ(msg.text, "4 objects");
   ASSERT_EQ(msg.objects.size(), 2u);
   EXPECT_EQ(msg.objects[0].type, VK_OBJECT_TYPE_BUFFER);
   EXPECT_EQ(msg.objects[0].name, "vertices");
   EXPECT_EQ(msg.objects[1].type, VK_OBJECT_TYPE_DEVICE);
   // An object without a debug name is still recorded and reads as "(null)", whereas a null
   // element leaves no record at all.
   EXPECT_EQ(msg.objects[1].name, "(null)");
   // The null element is warned about on the common logger; the walk stops at the buffer.
   EXPECT_NE(err.find("vk_log*() called with NULL object"), std::string::npos) << err;
   // The warnings come from the search for an instance, which ends at index 1. The hidden image at
   // index 2 is therefore left out without a warning.
   EXPECT_EQ(err.find("client-invisible"), std::string::npos) << err;
   vk_obj_base_teardown(&hidden.base);
}

// An invisible object is good enough to find the instance through, so the message arrives, but the
// object is missing from its list and a warning naming its type goes to standard error.
TEST_F(log_test, AnInvisibleFirstObjectIsWarnedAboutAndStillDecidesTheInstance)
{
   scoped_messenger m(rt.instance.get(), &msgs);
   buffer.base.client_visible = 0;
   const void *objs[] = {&buffer.base};
   testing::internal::CaptureStderr();
   vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 1, objs,
               "d.c", 1, "early");
   const std::string err = testing::internal::GetCapturedStderr();
   EXPECT_NE(err.find("called with client-invisible object"), std::string::npos) << err;
   EXPECT_NE(err.find("VK_OBJECT_TYPE_BUFFER"), std::string::npos) << err;
   ASSERT_EQ(msgs.messages.size(), 1u);
   EXPECT_TRUE(msgs.messages[0].objects.empty());

   // All elements null: nothing but the warnings.
   const void *nulls[] = {nullptr, nullptr};
   testing::internal::CaptureStderr();
   vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 2, nulls,
               "d.c", 2, "lost");
   const std::string err2 = testing::internal::GetCapturedStderr();
   // Still the one message from the first half: with no usable element there is no instance to
   // deliver to.
   EXPECT_EQ(msgs.messages.size(), 1u);
   size_t warnings = 0;
   // Searching again from at + 1 steps past the match just found; two null elements must give two
   // warnings.
   for (size_t at = err2.find("NULL object"); at != std::string::npos;
        at = err2.find("NULL object", at + 1))
      warnings++;
   EXPECT_EQ(warnings, 2u);
}

// The message type matters only at warning severity in this table: a performance warning gets its
// own flag, while a performance error is reported as a plain error.
TEST_F(log_test, DebugReportFlagsFollowSeverityAndType)
{
   scoped_report_callback cb(rt.instance.get(), &reports);
   struct flag_case {
      VkDebugUtilsMessageSeverityFlagBitsEXT severity;
      VkDebugUtilsMessageTypeFlagsEXT types;
      VkDebugReportFlagsEXT flags;
   };
   const flag_case cases[] = {
      {VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
       VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT},
      {VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT,
       VK_DEBUG_REPORT_WARNING_BIT_EXT},
      {VK_LOG_SEVERITY_ERROR, VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
       VK_DEBUG_REPORT_ERROR_BIT_EXT},
      {VK_LOG_SEVERITY_VERBOSE, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT,
       VK_DEBUG_REPORT_DEBUG_BIT_EXT},
      {VK_LOG_SEVERITY_INFO, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
       VK_DEBUG_REPORT_INFORMATION_BIT_EXT},
   };
   const void *objs[] = {&buffer.base};
   for (const flag_case &c : cases) {
      // Each case must produce exactly one report, so those of the previous case are removed
      // first.
      reports.reports.clear();
      vk_log_emit(c.severity, c.types, 1, objs, "e.c", 77, "msg %s", "x");
      ASSERT_EQ(reports.reports.size(), 1u);
      const recorded_report &r = reports.reports[0];
      EXPECT_EQ(r.flags, c.flags) << "severity " << c.severity;
      // The object type is carried over as a plain cast, which works here because a buffer has the
      // same number in both enumerations.
      EXPECT_EQ(r.object_type, (VkDebugReportObjectTypeEXT)VK_OBJECT_TYPE_BUFFER);
      EXPECT_EQ(r.object, vk_obj_to_u64(&buffer));
      EXPECT_EQ(r.location, 0u);
      EXPECT_EQ(r.code, 0);
      // The source position travels in the layer prefix, while location and code stay 0.
      EXPECT_EQ(r.prefix, "e.c:77");
      EXPECT_EQ(r.text, "msg x");
   }
   // With the instance as the target there is no object.
   reports.reports.clear();
   // A count of zero passes the instance as the target. It routes the report but is not listed, so
   // the handle is 0 and the type unknown.
   vk_log_emit(VK_LOG_SEVERITY_ERROR, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 0,
               rt.instance.get(), "e.c", 78, "no object");
   ASSERT_EQ(reports.reports.size(), 1u);
   EXPECT_EQ(reports.reports[0].object, 0u);
   EXPECT_EQ(reports.reports[0].object_type, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT);
}

// No messenger or callback is attached here, so standard error is the only place a message can
// show up.
TEST_F(log_test, CommonLoggerReceivesMessagesWhenTheInstanceAsks)
{
   struct logger_case {
      VkDebugUtilsMessageSeverityFlagBitsEXT severity;
      VkDebugUtilsMessageTypeFlagsEXT types;
      const char *expect; // null: nothing reaches the logger
   };
   // "PERF: " appears only for a warning of the performance type; an error of that type lacks it.
   // A verbose message stays silent even with the flag set.
   const logger_case cases[] = {
      {VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
       "ZORN: warning: f.c:5: PERF: slow path"},
      {VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT,
       "ZORN: warning: f.c:5: slow path"},
      {VK_LOG_SEVERITY_ERROR, VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
       "ZORN: error: f.c:5: slow path"},
      {VK_LOG_SEVERITY_INFO, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT,
       "ZORN: info: f.c:5: slow path"},
      {VK_LOG_SEVERITY_VERBOSE, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, nullptr},
   };
   rt.instance->common_logger = 1;
   for (const logger_case &c : cases) {
      // Capturing anew for each case keeps one case's output from satisfying the search of the
      // next.
      testing::internal::CaptureStderr();
      vk_log_emit(c.severity, c.types, 0, rt.instance.get(), "f.c", 5, "slow %s", "path");
      const std::string err = testing::internal::GetCapturedStderr();
      // A substring is compared, which leaves the line ending open; the silent case demands
      // completely empty output.
      if (c.expect)
         EXPECT_NE(err.find(c.expect), std::string::npos) << err;
      else
         EXPECT_EQ(err, "");
   }
   // The flag clear and nobody listening: nothing.
   rt.instance->common_logger = 0;
   // Even an error leaves no trace once the flag is clear and no messenger is attached.
   testing::internal::CaptureStderr();
   vk_log_emit(VK_LOG_SEVERITY_ERROR, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 0,
               rt.instance.get(), "f.c", 6, "quiet");
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The instance's client_visible flag is the switch: while it is 0 only the chained messenger
// hears, and once it is 1 only the persistent messenger and the report callback do.
TEST_F(log_test, DuringInstanceCreationOnlyTheCreateInfoMessengersHear)
{
   messenger_recorder early{"early"};
   // The masks accept general warnings only. Result reports are warnings and pass, while the error
   // emitted below is stopped by its severity.
   creation_messenger chained(rt.instance.get(), &early, VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
                              VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT);
   scoped_messenger persistent(rt.instance.get(), &msgs);
   scoped_report_callback cb(rt.instance.get(), &reports);
   // Clearing the flag puts the finished instance back into the state it has during creation.
   rt.instance->base.client_visible = 0;

   vk_report_result_error(&rt.instance->base, VK_ERROR_OUT_OF_HOST_MEMORY, "g.c", 1, "setup");
   // Filtered by the chained messenger's masks.
   vk_log_emit(VK_LOG_SEVERITY_ERROR, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 0,
               rt.instance.get(), "g.c", 2, "other severity");
   ASSERT_EQ(early.messages.size(), 1u);
   EXPECT_EQ(early.messages[0].text, "setup (VK_ERROR_OUT_OF_HOST_MEMORY)");
   EXPECT_EQ(early.messages[0].id_name, "g.c:1");
   // This result would name the instance, but the instance is not visible yet, so the list is
   // empty.
   EXPECT_TRUE(early.messages[0].objects.empty());
   EXPECT_TRUE(msgs.messages.empty());
   EXPECT_TRUE(reports.reports.empty());

   rt.instance->base.client_visible = 1;
   vk_report_result_error(&rt.instance->base, VK_ERROR_OUT_OF_HOST_MEMORY, "g.c", 3, "later");
   // The chained messenger still holds only its first message; the later one went to the two
   // persistent listeners.
   EXPECT_EQ(early.messages.size(), 1u);
   EXPECT_EQ(msgs.messages.size(), 1u);
   EXPECT_EQ(reports.reports.size(), 1u);
}

// Labels come from the queues and command buffers in the object list, with a separate stack for
// each kind.
TEST_F(log_test, LabelStacksOfTheLastQueueAndCommandBufferAreAttached)
{
   scoped_messenger m(rt.instance.get(), &msgs);
   test_queue q1(rt.device.get()), q2(rt.device.get());
   test_command_buffer cmd(rt.device.get()), empty_cmd(rt.device.get());
   VkDebugUtilsLabelEXT label = {VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
   // One label structure is refilled for each push, so a stack has to take what it needs during
   // the call. Names are pushed from the outermost to the innermost.
   for (const char *n : {"frame", "pass", "draw"}) {
      label.pLabelName = n;
      vk_label_stack_push(rt.device.get(), &q2.q.labels, &label);
   }
   label.pLabelName = "q1";
   vk_label_stack_push(rt.device.get(), &q1.q.labels, &label);
   label.pLabelName = "record";
   vk_label_stack_push(rt.device.get(), &cmd.cmd.labels, &label);

   const void *only_queue[] = {&q2.q.base};
   vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 1,
               only_queue, "h.c", 1, "queue");
   ASSERT_EQ(msgs.messages.size(), 1u);
   // The labels arrive in push order: "frame" at index 0 and "draw" at index 2.
   ASSERT_EQ(msgs.messages[0].queue_labels.size(), 3u);
   EXPECT_EQ(msgs.messages[0].queue_labels[0].name, "frame");
   EXPECT_EQ(msgs.messages[0].queue_labels[2].name, "draw");
   EXPECT_TRUE(msgs.messages[0].cmd_labels.empty());

   // A later queue replaces an earlier one; an empty stack does not replace a full one.
   const void *several[] = {&q1.q.base, &cmd.cmd.base, &q2.q.base, &empty_cmd.cmd.base};
   vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 4, several,
               "h.c", 2, "several");
   ASSERT_EQ(msgs.messages.size(), 2u);
   EXPECT_EQ(msgs.messages[1].objects.size(), 4u);
   // q1 holds one label and q2 three, so a size of 3 shows that the later queue won.
   EXPECT_EQ(msgs.messages[1].queue_labels.size(), 3u);
   // empty_cmd comes last in the list, yet the label of cmd remains because an empty stack
   // replaces nothing.
   ASSERT_EQ(msgs.messages[1].cmd_labels.size(), 1u);
   EXPECT_EQ(msgs.messages[1].cmd_labels[0].name, "record");
}

} // namespace
