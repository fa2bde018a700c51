// The runtime device: setup from a create info (extensions, features, timeline and submit
// modes, calibration, memory reports, robustness), device loss, calibrated timestamps, queue
// retrieval, proc addresses, the legacy wrappers, wait-idle and the payload copy.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core_records.h"
#include "vulkan/runtime/sync/fence.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/runtime/sync/semaphore.h"
#include "vulkan/runtime/sync/sync_timeline.h"
#include "vulkan/wsi/wsi_common.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Sync kinds of a physical device, and a kind that records what is done to its payloads.

const vk_sync_kind binary_kind = {.size = sizeof(vk_sync_obj), .features = sync_feat_binary};
// The features and the init hook are what the timeline modes are told apart by. A timeline without
// wait-before-signal and without the emulation's init gives ASSISTED.
const vk_sync_kind kernel_timeline_kind = {.size = sizeof(vk_sync_obj),
                                           .features = sync_feat_timeline | sync_feat_binary};
// The init function marks the emulated timeline and gives EMULATED.
const vk_sync_kind emulated_timeline_kind = {.size = sizeof(vk_sync_obj),
                                             .features = sync_feat_timeline,
                                             .init = vk_timeline_sync_init};
// Wait-before-signal on top of the timeline feature gives NATIVE.
const vk_sync_kind native_timeline_kind = {
   .size = sizeof(vk_sync_obj), .features = sync_feat_timeline | sync_feat_wait_before_signal};

struct sync_log {
   static inline std::vector<std::string> calls;
   // The test's id of a payload sits above the sync flags.
   static constexpr uint32_t id_shift = 8;
   // Payloads have no name of their own, so the id is read back from the upper flag bits: flags of
   // 20 << 8 print as "20", whatever the low eight bits hold.
   static std::string name(vk_sync_obj *s) { return std::to_string(s->flags >> id_shift); }
   static VkResult signal(vk_device_obj *, vk_sync_obj *s, uint64_t v)
   {
      calls.push_back("signal " + name(s) + "=" + std::to_string(v));
      return VK_SUCCESS;
   }
   static VkResult reset(vk_device_obj *, vk_sync_obj *s)
   {
      calls.push_back("reset " + name(s));
      return VK_SUCCESS;
   }
   // A wait for value 7 on payload 1 with the pending flag reads "wait 1>=7 pending"; " forever"
   // is added for an unlimited timeout, which lets a test show that none was used.
   static VkResult wait(vk_device_obj *, vk_sync_obj *s, uint64_t v, uint32_t flags, uint64_t t)
   {
      calls.push_back("wait " + name(s) + ">=" + std::to_string(v) +
                      (flags & sync_wait_pending ? " pending" : "") +
                      (t == UINT64_MAX ? " forever" : ""));
      return VK_SUCCESS;
   }
   // Writes the ids waited for, an arrow, then id=value@stages for the signals: "copy 1 20 ->
   // 3=0@8" waits on 1 and 20 and signals 3 with value 0 at stage mask 8.
   static VkResult copy(vk_device_obj *, uint32_t wait_count, const vk_sync_wait_item *waits,
                        uint32_t signal_count, const vk_sync_wait_item *signals)
   {
      std::string c = "copy";
      for (uint32_t i = 0; i < wait_count; i++)
         c += " " + name(waits[i].sync);
      c += " ->";
      for (uint32_t i = 0; i < signal_count; i++)
         c += " " + name(signals[i].sync) + "=" + std::to_string(signals[i].value) + "@" +
              std::to_string(signals[i].stage_mask);
      calls.push_back(c);
      return VK_SUCCESS;
   }
};

// Has no copy hook, because the copy belongs to the device; the PayloadCopy fixture installs it
// there.
const vk_sync_kind recording_kind = {.size = sizeof(vk_sync_obj),
                                     .features = sync_feat_timeline,
                                     .signal = sync_log::signal,
                                     .reset = sync_log::reset,
                                     .wait = sync_log::wait};

// Sets up the instance at once and the rest on demand. The member order matters: destruction runs
// backwards, so the messenger goes before the recorder it writes to, and the device goes before
// the physical device and the instance.
class Device : public ::testing::Test {
 protected:
   setup_instance inst;
   setup_physical_device pd;
   setup_device dev;
   messenger_recorder rec;
   std::unique_ptr<scoped_messenger> messenger;
   vk_physical_device_obj *pdev = nullptr;

   void SetUp() override
   {
      ASSERT_EQ(inst.create(), VK_SUCCESS);
      // Written before the physical device is set up, which happens on the first call of
      // physical().
      pd.exts = device_ext_flags({"VK_KHR_swapchain", "VK_EXT_calibrated_timestamps",
                                  "VK_KHR_calibrated_timestamps", "VK_EXT_private_data",
                                  "VK_KHR_deferred_host_operations"});
   }

   // Sets up the physical device on first use, so a test can still change pd.features or pd.exts
   // before that. The messenger is installed afterwards, so rec holds nothing from the earlier
   // setup steps.
   vk_physical_device_obj *physical()
   {
      if (!pdev) {
         pdev = pd.setup(inst.get());
         messenger = std::make_unique<scoped_messenger>(inst.get(), &rec);
      }
      return pdev;
   }

   // Enabling an extension outside the list in SetUp makes this fail with
   // VK_ERROR_EXTENSION_NOT_PRESENT.
   VkResult create(const std::vector<const char *> &exts = {}, const void *next = nullptr,
                   const VkPhysicalDeviceFeatures *features = nullptr)
   {
      return dev.create(physical(), exts, next, features);
   }
};

// ---------------------------------------------------------------------------------------------
// Setup

TEST_F(Device, TimelineAndSubmitModesFollowTheLastTimelineKind)
{
   // The lists end with a null entry. This one has no timeline kind and gives the same NONE as a
   // null list.
   const vk_sync_kind *none[] = {&binary_kind, nullptr};
   const vk_sync_kind *emulated[] = {&binary_kind, &emulated_timeline_kind, nullptr};
   // Two timeline kinds: the later one decides, so the result is ASSISTED and not EMULATED.
   const vk_sync_kind *kernel[] = {&emulated_timeline_kind, &kernel_timeline_kind, nullptr};
   // The binary kind at the end does not count as a timeline, so the native one before it still
   // decides.
   const vk_sync_kind *native[] = {&native_timeline_kind, &binary_kind, nullptr};
   // The variable has an effect in ASSISTED mode alone. Unset means threaded on demand, "1" means
   // threaded, and "0" or an unreadable value such as "maybe" means immediate.
   struct row {
      const vk_sync_kind *const *kinds;
      const char *submit_thread; // ZORN_VK_ENABLE_SUBMIT_THREAD, null for unset
      vk_device_timeline_mode timeline;
      vk_device_submit_mode submit;
   } rows[] = {
      {nullptr, nullptr, VK_DEVICE_TIMELINE_MODE_NONE, VK_DEVICE_SUBMIT_MODE_IMMEDIATE},
      {none, "1", VK_DEVICE_TIMELINE_MODE_NONE, VK_DEVICE_SUBMIT_MODE_IMMEDIATE},
      {emulated, nullptr, VK_DEVICE_TIMELINE_MODE_EMULATED, VK_DEVICE_SUBMIT_MODE_DEFERRED},
      {kernel, nullptr, VK_DEVICE_TIMELINE_MODE_ASSISTED,
       VK_DEVICE_SUBMIT_MODE_THREADED_ON_DEMAND},
      {kernel, "0", VK_DEVICE_TIMELINE_MODE_ASSISTED, VK_DEVICE_SUBMIT_MODE_IMMEDIATE},
      {kernel, "1", VK_DEVICE_TIMELINE_MODE_ASSISTED, VK_DEVICE_SUBMIT_MODE_THREADED},
      {kernel, "maybe", VK_DEVICE_TIMELINE_MODE_ASSISTED, VK_DEVICE_SUBMIT_MODE_IMMEDIATE},
      {native, "1", VK_DEVICE_TIMELINE_MODE_NATIVE, VK_DEVICE_SUBMIT_MODE_IMMEDIATE},
   };
   // pdev has to exist before the loop can give it a list of kinds.
   physical();
   for (const row &r : rows) {
      if (r.submit_thread)
         setenv("ZORN_VK_ENABLE_SUBMIT_THREAD", r.submit_thread, 1);
      else
         unsetenv("ZORN_VK_ENABLE_SUBMIT_THREAD");
      pdev->supported_sync_kinds = r.kinds;
      // A new device for each row, since the modes are chosen during setup from the list and the
      // environment as they are then.
      setup_device d;
      ASSERT_EQ(d.create(pdev), VK_SUCCESS);
      EXPECT_EQ(d.get()->timeline_mode, r.timeline);
      EXPECT_EQ(d.get()->submit_mode, r.submit) << (r.submit_thread ? r.submit_thread : "unset");
   }
   // The environment belongs to the whole process, so a leftover value would change the modes in
   // later tests.
   unsetenv("ZORN_VK_ENABLE_SUBMIT_THREAD");
}

TEST_F(Device, SetupRecordsWhatItIsGiven)
{
   // A marker address that is compared and not called. It has to be in the table before create
   // hands the table to setup.
   dev.dispatch.slots[VK_DEVICE_SLOT_QueueWaitIdle] = (PFN_vkVoidFunction)0x1234;
   ASSERT_EQ(create({"VK_KHR_swapchain"}), VK_SUCCESS);
   vk_device_obj *d = dev.get();
   EXPECT_EQ(d->base.type, VK_OBJECT_TYPE_DEVICE);
   // A device is its own owner, so code that starts from an object's base reaches the device here
   // too.
   EXPECT_EQ(d->base.device, d);
   EXPECT_EQ(d->physical, pdev);
   // No callbacks given: the instance's.
   EXPECT_EQ(d->alloc.pUserData, &inst.alloc);
   EXPECT_TRUE(d->enabled_extensions[VK_DEVICE_EXTENSION_ROW_KHR_swapchain]);
   EXPECT_FALSE(d->enabled_extensions[VK_DEVICE_EXTENSION_ROW_KHR_calibrated_timestamps]);
   EXPECT_EQ(d->dispatch.slots[VK_DEVICE_SLOT_QueueWaitIdle], (PFN_vkVoidFunction)0x1234);
   // A slot the driver's table leaves empty is filled with the generic implementation, while the
   // driver's own entry above is kept.
   EXPECT_EQ(d->dispatch.slots[VK_DEVICE_SLOT_GetDeviceProcAddr],
             (PFN_vkVoidFunction)vk_generic_GetDeviceProcAddr);
   EXPECT_TRUE(vk_list_is_empty(&d->queues));
   EXPECT_EQ(d->lost.load(), 0);
   EXPECT_EQ(d->default_pipeline_cache, nullptr);
   // Without a calibration extension the domain stays at the device's own, which here means that
   // no host clock was chosen.
   EXPECT_EQ(d->calibration_domain, VK_TIME_DOMAIN_DEVICE_KHR);
   EXPECT_EQ(d->memory_report_count, 0u);

   // Without a dispatch table the table stays empty.
   setup_device bare;
   VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   ASSERT_EQ(vk_device_setup(bare.rec.get(), pdev, nullptr, &info, &inst.alloc.cb), VK_SUCCESS);
   // This device was set up without setup_device::create, so the result is recorded by hand;
   // otherwise the destructor would skip the teardown.
   bare.result = VK_SUCCESS;
   EXPECT_EQ(bare.get()->dispatch.slots[VK_DEVICE_SLOT_GetDeviceProcAddr], nullptr);
}

TEST_F(Device, UnsupportedExtensionsAreRefusedOnThePhysicalDevice)
{
   // Three ways to be unsupported: a device extension this physical device lacks, an instance
   // extension, and a name that does not exist.
   for (const char *name : {"VK_KHR_video_queue", "VK_KHR_surface", "no_such_extension"}) {
      rec.messages.clear();
      setup_device d;
      // The supported extension comes first, so the check has to get past it and name the second
      // one in its message.
      EXPECT_EQ(d.create(physical(), {"VK_KHR_swapchain", name}), VK_ERROR_EXTENSION_NOT_PRESENT);
      ASSERT_EQ(rec.messages.size(), 1u) << name;
      EXPECT_EQ(rec.messages[0].text,
                std::string(name) + " not supported (VK_ERROR_EXTENSION_NOT_PRESENT)");
      // The message id is the source file and line of the report. The pattern accepts any line
      // number, so edits to device.cpp don't break the test.
      EXPECT_TRUE(std::regex_match(rec.messages[0].id_name,
                                   std::regex("src/vulkan/runtime/(.*/)?device\\.cpp:[0-9]+")))
         << rec.messages[0].id_name;
   }
}

TEST_F(Device, FeaturesAreCheckedThenRecorded)
{
   // Has to precede create, which sets up the physical device with this table on first use.
   pd.features.samplerAnisotropy = 1;
   pd.features.timelineSemaphore = 1;
   pd.features.robustBufferAccess = 1;
   VkPhysicalDeviceFeatures core = {};
   core.samplerAnisotropy = VK_TRUE;
   VkPhysicalDeviceTimelineSemaphoreFeatures ts = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES};
   ts.timelineSemaphore = VK_TRUE;
   VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &ts};
   f2.features.robustBufferAccess = VK_TRUE;
   // Features arrive by two routes at once, the core structure and the pNext chain.
   // samplerAnisotropy comes by the first, robustBufferAccess and timelineSemaphore by the second,
   // and the device has to record all three.
   ASSERT_EQ(create({}, &f2, &core), VK_SUCCESS);
   const vk_feature_table &en = dev.get()->enabled_features;
   EXPECT_EQ(en.samplerAnisotropy, 1);
   EXPECT_EQ(en.robustBufferAccess, 1);
   EXPECT_EQ(en.timelineSemaphore, 1);
   EXPECT_EQ(en.geometryShader, 0);

   // Counted after the first device was made, so an unchanged number shows that the refused setup
   // left no allocation behind.
   const int live = inst.alloc.live;
   setup_device refused;
   // pd does not support geometryShader; the other feature in core is supported, so this one
   // causes the refusal.
   core.geometryShader = VK_TRUE;
   EXPECT_EQ(refused.create(pdev, {}, nullptr, &core), VK_ERROR_FEATURE_NOT_PRESENT);
   EXPECT_EQ(inst.alloc.live, live);
}

TEST_F(Device, CalibrationDomainAndRoundedPeriod)
{
   struct row {
      const char *ext;
      float period;
      VkTimeDomainKHR domain;
      // The period in whole nanoseconds, rounded up: 52.083 gives 53 while 80 and 1 stay as they
      // are. Without a calibration extension it stays 0.
      uint64_t rounded;
   } rows[] = {
      {nullptr, 80.0f, VK_TIME_DOMAIN_DEVICE_KHR, 0},
      {"VK_EXT_calibrated_timestamps", 80.0f, VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR, 80},
      {"VK_KHR_calibrated_timestamps", 52.083f, VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR, 53},
      {"VK_KHR_calibrated_timestamps", 1.0f, VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR, 1},
   };
   physical();
   for (const row &r : rows) {
      // Changed on the physical device itself, which is set up already; the next device setup
      // reads it from there.
      pdev->properties.limits.timestampPeriod = r.period;
      setup_device d;
      std::vector<const char *> exts;
      if (r.ext)
         exts.push_back(r.ext);
      ASSERT_EQ(d.create(pdev, exts), VK_SUCCESS);
      EXPECT_EQ(d.get()->calibration_domain, r.domain);
      EXPECT_EQ(d.get()->device_period_ns, r.rounded);
   }
}

VKAPI_ATTR void VKAPI_CALL report_a(const VkDeviceMemoryReportCallbackDataEXT *, void *) {}
VKAPI_ATTR void VKAPI_CALL report_b(const VkDeviceMemoryReportCallbackDataEXT *, void *) {}

TEST_F(Device, MemoryReportCallbacksInChainOrder)
{
   // Used for their addresses alone, to tell the two callbacks' user data apart.
   int ua, ub;
   // The chain is built from its tail: a points to cache, and cache points to b. Setup has to find
   // both report structures although another type stands between them.
   VkDeviceDeviceMemoryReportCreateInfoEXT b = {
      VK_STRUCTURE_TYPE_DEVICE_DEVICE_MEMORY_REPORT_CREATE_INFO_EXT, nullptr, 0, report_b, &ub};
   VkDevicePipelineBinaryInternalCacheControlKHR cache = {
      VK_STRUCTURE_TYPE_DEVICE_PIPELINE_BINARY_INTERNAL_CACHE_CONTROL_KHR, &b, VK_TRUE};
   VkDeviceDeviceMemoryReportCreateInfoEXT a = {
      VK_STRUCTURE_TYPE_DEVICE_DEVICE_MEMORY_REPORT_CREATE_INFO_EXT, &cache, 0, report_a, &ua};
   ASSERT_EQ(create({}, &a), VK_SUCCESS);
   ASSERT_EQ(dev.get()->memory_report_count, 2u);
   EXPECT_EQ(dev.get()->memory_reports[0].callback, report_a);
   EXPECT_EQ(dev.get()->memory_reports[0].user_data, &ua);
   EXPECT_EQ(dev.get()->memory_reports[1].callback, report_b);
   EXPECT_TRUE(dev.get()->pipeline_binary_internal_cache_disabled);

   // Out of memory for the array: no report, nothing left behind.
   rec.messages.clear();
   // Taken while the first device is alive, so the comparison below covers what the failing setup
   // allocated.
   const int live = inst.alloc.live;
   // Makes the first allocation from here on fail; -1 turns the failing off again after the call.
   inst.alloc.fail_after = 0;
   setup_device oom;
   EXPECT_EQ(oom.create(pdev, {}, &a), VK_ERROR_OUT_OF_HOST_MEMORY);
   inst.alloc.fail_after = -1;
   EXPECT_TRUE(rec.messages.empty());
   EXPECT_EQ(inst.alloc.live, live);
}

TEST_F(Device, DefaultRobustness)
{
   // The second-generation feature decides when it is on, even with the first one off: the last
   // row has rba 0 and rba2 1 and still expects ROBUST_BUFFER_ACCESS_2.
   struct row {
      uint8_t rba, rba2, ria, ria2, null_desc;
      VkPipelineRobustnessBufferBehavior buffers;
      VkPipelineRobustnessImageBehavior images;
   } rows[] = {
      {0, 0, 0, 0, 0, VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_DISABLED,
       VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_DISABLED},
      {1, 0, 1, 0, 0, VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS,
       VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_ROBUST_IMAGE_ACCESS},
      {1, 1, 1, 1, 1, VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS_2,
       VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_ROBUST_IMAGE_ACCESS_2},
      {0, 1, 0, 1, 0, VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS_2,
       VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_ROBUST_IMAGE_ACCESS_2},
   };
   physical();
   // Marks all features as supported, so that no row is refused and only the enabled ones make a
   // difference.
   memset(&pdev->supported_features, 1, sizeof(pdev->supported_features));
   for (const row &r : rows) {
      VkPhysicalDeviceRobustness2FeaturesKHR r2 = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_KHR};
      r2.robustBufferAccess2 = r.rba2;
      r2.robustImageAccess2 = r.ria2;
      r2.nullDescriptor = r.null_desc;
      // Two chained structures plus the core features: ir comes first and leads to r2, while core
      // is passed separately.
      VkPhysicalDeviceImageRobustnessFeatures ir = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES, &r2};
      ir.robustImageAccess = r.ria;
      VkPhysicalDeviceFeatures core = {};
      core.robustBufferAccess = r.rba;
      setup_device d;
      ASSERT_EQ(d.create(pdev, {}, &ir, &core), VK_SUCCESS);
      EXPECT_EQ(d.get()->robust_storage_buffers, r.buffers);
      EXPECT_EQ(d.get()->robust_uniform_buffers, r.buffers);
      EXPECT_EQ(d.get()->robust_vertex_inputs, r.buffers);
      EXPECT_EQ(d.get()->robust_images, r.images);
      // The null-descriptor fields follow the nullDescriptor feature on its own, independent of
      // the robustness levels.
      EXPECT_EQ(d.get()->null_uniform_buffer_descriptor, r.null_desc);
      EXPECT_EQ(d.get()->null_storage_buffer_descriptor, r.null_desc);
   }
}

// ---------------------------------------------------------------------------------------------
// Device loss

TEST_F(Device, LossIsReportedOnce)
{
   const vk_sync_kind *kernel[] = {&kernel_timeline_kind, nullptr};
   // Chosen before create, so that the second message has a timeline mode other than NONE to show.
   physical()->supported_sync_kinds = kernel;
   ASSERT_EQ(create(), VK_SUCCESS);
   EXPECT_FALSE(vk_device_is_lost(dev.get()));
   EXPECT_EQ(vk_device_declare_lost(dev.get(), "hang.c", 12, "GPU hung on ring %d", 3),
             VK_ERROR_DEVICE_LOST);
   // The second declaration returns the same error but leaves the counter at 1 and adds no
   // message, so "again" is missing from the expected texts.
   EXPECT_EQ(vk_device_declare_lost(dev.get(), "hang.c", 13, "again"), VK_ERROR_DEVICE_LOST);
   EXPECT_TRUE(vk_device_is_lost(dev.get()));
   EXPECT_EQ(dev.get()->lost.load(), 1);
   const std::vector<std::string> expected = {"GPU hung on ring 3 (VK_ERROR_DEVICE_LOST)",
                                              "Timeline mode is ASSISTED."};
   EXPECT_EQ(texts(rec), expected);
   ASSERT_EQ(rec.messages.size(), 2u);
   // The id is made from the file and line given to the first declaration.
   EXPECT_EQ(rec.messages[0].id_name, "hang.c:12");
   EXPECT_EQ(rec.messages[1].severity, VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT);
   ASSERT_EQ(rec.messages[0].objects.size(), 1u);
   EXPECT_EQ(rec.messages[0].objects[0].type, VK_OBJECT_TYPE_DEVICE);
}

TEST_F(Device, ALossFoundByTheQueuesReportsTheirRecords)
{
   ASSERT_EQ(create(), VK_SUCCESS);
   // The queues are linked by hand, since create asked for none; they have to be unlinked before
   // they go out of scope.
   test_queue q0(dev.get()), q1(dev.get()), q2(dev.get());
   for (test_queue *q : {&q0, &q1, &q2})
      vk_list_append(&dev.get()->queues, &q->q.link);
   // Fills a queue's loss record directly and leaves the device's counter alone, so that the two
   // can be set independently.
   auto record = [](vk_queue_obj *q, int line, const char *msg) {
      q->lost.lost = 1;
      q->lost.line = line;
      q->lost.file = "queue.c";
      snprintf(q->lost.message, sizeof(q->lost.message), "%s", msg);
   };
   // q1 gets no record, and the report has to pass over it: two queue messages are expected for
   // three queues.
   record(&q0.q, 40, "first queue hung");
   record(&q2.q, 42, "third queue hung");
   dev.get()->lost.store(1); // counted by the queue code, not yet reported
   // The device counts as lost already, so this call reports the queues' records in list order and
   // drops its own text. The second call finds the report done and adds nothing.
   EXPECT_EQ(vk_device_declare_lost(dev.get(), "x.c", 1, "not reported"), VK_ERROR_DEVICE_LOST);
   EXPECT_EQ(vk_device_declare_lost(dev.get(), "x.c", 2, "not reported"), VK_ERROR_DEVICE_LOST);
   const std::vector<std::string> expected = {
      "first queue hung (VK_ERROR_DEVICE_LOST)", "third queue hung (VK_ERROR_DEVICE_LOST)",
      "Timeline mode is NONE."};
   EXPECT_EQ(texts(rec), expected);
   EXPECT_EQ(rec.messages[0].id_name, "queue.c:40");
   // A message taken from a queue's record names that queue, not the device.
   EXPECT_EQ(rec.messages[0].objects[0].type, VK_OBJECT_TYPE_QUEUE);
   // The queues are locals declared after the fixture's device and die before it, so the device's
   // list must not keep pointing at them.
   for (test_queue *q : {&q0, &q1, &q2})
      vk_list_remove(&q->q.link);
}

// A queue's submission thread finds the device lost while the application's thread checks for
// loss: the checking thread sees the whole record once it sees the loss, and reports it once
// (ThreadSanitizer runs this suite).
TEST_F(Device, ALossDeclaredOnTheSubmissionThreadIsReportedWholeOnce)
{
   ASSERT_EQ(create(), VK_SUCCESS);
   test_queue q(dev.get());
   vk_list_append(&dev.get()->queues, &q.q.link);
   // Records the loss on the queue; the message is expected to come out through a check or a
   // declaration on the device.
   std::thread submitter([&] {
      EXPECT_EQ(vk_queue_declare_lost(&q.q, "submit.c", 7, "ring %d hung", 2), VK_ERROR_DEVICE_LOST);
   });
   std::thread checker([&] {
      // Polls until the loss becomes visible, and yields so the submitting thread can run even on
      // one CPU.
      while (vk_device_check_lost(dev.get()) != VK_ERROR_DEVICE_LOST)
         std::this_thread::yield();
   });
   submitter.join();
   checker.join();
   // Asks once more after both threads have ended: the answer stays the same, and the expected
   // list shows that no second report was made.
   EXPECT_EQ(vk_device_check_lost(dev.get()), VK_ERROR_DEVICE_LOST);
   const std::vector<std::string> expected = {"ring 2 hung (VK_ERROR_DEVICE_LOST)",
                                              "Timeline mode is NONE."};
   EXPECT_EQ(texts(rec), expected);
   vk_list_remove(&q.q.link);
}

TEST_F(Device, TheFirstLossAbortsWhenAsked)
{
   ASSERT_EQ(create(), VK_SUCCESS);
   // The threadsafe style starts the test binary afresh for the child instead of continuing from a
   // plain fork, which matters in a program that has used threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // Set before the death test, so the child process sees the variable.
   setenv("ZORN_VK_ABORT_ON_DEVICE_LOSS", "1", 1);
   // The abort happens in the child. This process's device is not marked lost, so the declaration
   // further down is again a first loss.
   EXPECT_DEATH(vk_device_declare_lost(dev.get(), "x.c", 1, "hang"), "");
   unsetenv("ZORN_VK_ABORT_ON_DEVICE_LOSS");
   // Without the variable the process goes on.
   EXPECT_EQ(vk_device_declare_lost(dev.get(), "x.c", 1, "hang"), VK_ERROR_DEVICE_LOST);
}

TEST(TimelineModeNames, EveryModeAndUnknown)
{
   EXPECT_STREQ(vk_device_timeline_mode_name(0), "NONE");
   EXPECT_STREQ(vk_device_timeline_mode_name(1), "EMULATED");
   EXPECT_STREQ(vk_device_timeline_mode_name(2), "ASSISTED");
   EXPECT_STREQ(vk_device_timeline_mode_name(3), "NATIVE");
   // 4 is one past the last mode and gets a fixed text instead of an index beyond the names.
   EXPECT_STREQ(vk_device_timeline_mode_name(4), "UNKNOWN");
}

TEST_F(Device, DeferredFlushOnlyInDeferredMode)
{
   const vk_sync_kind *emulated[] = {&emulated_timeline_kind, nullptr};
   // The emulated timeline is what puts the device in deferred mode.
   physical()->supported_sync_kinds = emulated;
   ASSERT_EQ(create(), VK_SUCCESS);
   test_queue q(dev.get());
   vk_list_append(&dev.get()->queues, &q.q.link);
   EXPECT_EQ(dev.get()->submit_mode, VK_DEVICE_SUBMIT_MODE_DEFERRED);
   // The queue in the list has nothing pending, so the flush walks over it and succeeds.
   EXPECT_EQ(vk_device_flush_deferred_submits(dev.get()), VK_SUCCESS);
   vk_list_remove(&q.q.link);
}

// ---------------------------------------------------------------------------------------------
// Timestamps

struct fake_gpu_clock {
   // Advances by one after each successful read, and is static, so a test sets it just before the
   // read whose value it checks.
   static inline uint64_t ticks = 1000;
   // Static as well: a test that sets it has to clear it again, or later reads would fail.
   static inline bool fail = false;
   static VkResult read(vk_device_obj *, uint64_t *ts)
   {
      if (fail)
         return VK_ERROR_DEVICE_LOST;
      *ts = ticks++;
      return VK_SUCCESS;
   }
};

// Reads the raw clock directly, to bracket the values the runtime returns between two readings of
// the test's own.
uint64_t raw_now()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
   return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

TEST_F(Device, DomainTimestamps)
{
   uint64_t ts = 0;
   // Host clocks need no device, so null is accepted here. The device's own domain needs a device
   // with a hook, and with null it is refused further down.
   EXPECT_EQ(vk_device_get_domain_timestamp(nullptr, VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR, &ts),
             VK_SUCCESS);
   EXPECT_GT(ts, 0u);
   EXPECT_EQ(vk_device_get_domain_timestamp(nullptr, VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR, &ts),
             VK_SUCCESS);
   EXPECT_EQ(vk_device_get_domain_timestamp(nullptr, VK_TIME_DOMAIN_QUERY_PERFORMANCE_COUNTER_KHR,
                                            &ts),
             VK_ERROR_FEATURE_NOT_PRESENT);
   EXPECT_EQ(vk_device_get_domain_timestamp(nullptr, VK_TIME_DOMAIN_DEVICE_KHR, &ts),
             VK_ERROR_FEATURE_NOT_PRESENT);
   ASSERT_EQ(create(), VK_SUCCESS);
   // The hook is a field of the device record and is set after setup.
   dev.get()->get_timestamp = fake_gpu_clock::read;
   fake_gpu_clock::ticks = 55;
   EXPECT_EQ(vk_device_get_domain_timestamp(dev.get(), VK_TIME_DOMAIN_DEVICE_KHR, &ts), VK_SUCCESS);
   EXPECT_EQ(ts, 55u);
}

TEST_F(Device, CalibratedTimestampsInTheRawClock)
{
   // Set before create, because the rounded period of 53 is worked out during device setup.
   physical()->properties.limits.timestampPeriod = 52.083f;
   ASSERT_EQ(create({"VK_KHR_calibrated_timestamps"}), VK_SUCCESS);
   dev.get()->get_timestamp = fake_gpu_clock::read;
   fake_gpu_clock::ticks = 1000;
   fake_gpu_clock::fail = false;
   ASSERT_EQ(dev.get()->calibration_domain, VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR);

   VkCalibratedTimestampInfoKHR infos[2] = {};
   infos[0].sType = infos[1].sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_KHR;
   infos[0].timeDomain = VK_TIME_DOMAIN_DEVICE_KHR;
   infos[1].timeDomain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR;
   uint64_t ts[2] = {}, deviation = 0;
   // Nothing in the query can have been read before this point, which makes it a lower bound for
   // ts[1].
   const uint64_t before = raw_now();
   ASSERT_EQ(vk_generic_GetCalibratedTimestampsKHR(dev.handle(), 2, infos, ts, &deviation),
             VK_SUCCESS);
   const uint64_t after = raw_now();
   EXPECT_EQ(ts[0], 1000u);
   // The raw clock's value is the first reading: the deviation is end - begin + 1 + 53.
   EXPECT_GE(ts[1], before);
   // Solves that formula for end, with ts[1] as begin. If ts[1] were 1000 and the deviation 254,
   // end would be 254 + 1000 - 1 - 53 = 1200. It has to lie between ts[1] and the reading taken
   // afterwards.
   const uint64_t end = deviation + ts[1] - 1 - 53;
   EXPECT_GE(end, ts[1]);
   EXPECT_LE(end, after);

   // A clock that cannot be read, or a hook that fails, fails the whole query.
   infos[1].timeDomain = VK_TIME_DOMAIN_QUERY_PERFORMANCE_COUNTER_KHR;
   EXPECT_EQ(vk_generic_GetCalibratedTimestampsKHR(dev.handle(), 2, infos, ts, &deviation),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   // Goes back to a clock that can be read, so that the failing hook is the sole cause of the next
   // error.
   infos[1].timeDomain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR;
   fake_gpu_clock::fail = true;
   EXPECT_EQ(vk_generic_GetCalibratedTimestampsKHR(dev.handle(), 2, infos, ts, &deviation),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   // Cleared because the flag is static and would make later device reads fail.
   fake_gpu_clock::fail = false;

   // Only host clocks: the other host clock counts a period of 1.
   const uint64_t b2 = raw_now();
   // Passes the second info alone, so the device hook is not needed.
   ASSERT_EQ(vk_generic_GetCalibratedTimestampsKHR(dev.handle(), 1, &infos[1], ts, &deviation),
             VK_SUCCESS);
   // The deviation is end - begin + 1 + 1. As begin is not before b2 and end not after the reading
   // here, it is at most that span plus 2.
   EXPECT_LE(deviation, raw_now() - b2 + 2);
}

TEST_F(Device, CalibratedTimestampsOfAPresentStage)
{
   physical()->properties.limits.timestampPeriod = 10.0f;
   ASSERT_EQ(create({"VK_EXT_calibrated_timestamps"}), VK_SUCCESS);
   dev.get()->get_timestamp = fake_gpu_clock::read;
   fake_gpu_clock::fail = false;

   wsi_device_state wsi{};
   // Differs from the physical device's 10.0 on purpose: the conversion to nanoseconds has to use
   // the swapchain's period, while the deviation uses the rounded device period.
   wsi.timestamp_period = 2.5f;
   wsi.timestamp_valid_bits = 64;
   wsi_swapchain_obj swap = {};
   swap.wsi = &wsi;
   swap.timing.time_domain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR;
   VkSwapchainCalibratedTimestampInfoEXT sc = {
      VK_STRUCTURE_TYPE_SWAPCHAIN_CALIBRATED_TIMESTAMP_INFO_EXT};
   // The handle is made from a local object, which has just the fields this query needs filled in.
   sc.swapchain = vk_obj_to_handle<VkSwapchainKHR>(&swap);
   sc.presentStage = VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT;
   VkCalibratedTimestampInfoKHR info = {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_KHR, &sc,
                                        VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT};
   uint64_t ts = 0, deviation = 0;

   // Stage 1 of a swapchain with full-width timestamps: a device timestamp, in nanoseconds.
   fake_gpu_clock::ticks = 400;
   ASSERT_EQ(vk_generic_GetCalibratedTimestampsKHR(dev.handle(), 1, &info, &ts, &deviation),
             VK_SUCCESS);
   // The expected deviation below follows from the other period: 1 plus the rounded 10.
   EXPECT_EQ(ts, 1000u); // 400 ticks of 2.5 ns
   EXPECT_GE(deviation, 11u); // at least 1 + the rounded period

   // Another stage reads the swapchain's present time domain.
   sc.presentStage = VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_OUT_BIT_EXT;
   struct timespec now;
   // Read before the query, so the returned time cannot be earlier when it comes from the same
   // clock.
   clock_gettime(CLOCK_MONOTONIC, &now);
   ASSERT_EQ(vk_generic_GetCalibratedTimestampsKHR(dev.handle(), 1, &info, &ts, &deviation),
             VK_SUCCESS);
   EXPECT_GE(ts, (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec);
   // ... which may be the device's, converted.
   swap.timing.time_domain = VK_TIME_DOMAIN_DEVICE_KHR;
   fake_gpu_clock::ticks = 8;
   ASSERT_EQ(vk_generic_GetCalibratedTimestampsKHR(dev.handle(), 1, &info, &ts, &deviation),
             VK_SUCCESS);
   // 8 ticks of 2.5 ns.
   EXPECT_EQ(ts, 20u);

   // Without the chained swapchain there is nothing to read.
   info.pNext = nullptr;
   // A present-stage domain that cannot be resolved fails with the same error as a clock that
   // cannot be read.
   EXPECT_EQ(vk_generic_GetCalibratedTimestampsKHR(dev.handle(), 1, &info, &ts, &deviation),
             VK_ERROR_OUT_OF_HOST_MEMORY);
}

// ---------------------------------------------------------------------------------------------
// Queues and proc addresses

TEST_F(Device, QueuesAreFoundByFlagsFamilyAndIndex)
{
   ASSERT_EQ(create(), VK_SUCCESS);
   // Both queues get the same family and index, so the creation flags alone tell them apart.
   test_queue a(dev.get()), b(dev.get(), VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT);
   a.q.queue_family_index = 1;
   a.q.index_in_family = 2;
   b.q.queue_family_index = 1;
   b.q.index_in_family = 2;
   // Cleared so that the check after the lookup can see the flag being set by it.
   a.q.base.client_visible = b.q.base.client_visible = 0;
   vk_list_append(&dev.get()->queues, &a.q.link);
   vk_list_append(&dev.get()->queues, &b.q.link);

   // Starts as a non-null marker, so a lookup that leaves the output alone cannot pass for one
   // that wrote it.
   VkQueue out = (VkQueue)0x1;
   // The older command has no flags argument and has to find the queue created without flags.
   vk_generic_GetDeviceQueue(dev.handle(), 1, 2, &out);
   EXPECT_EQ(out, (VkQueue)&a.q);
   EXPECT_TRUE(a.q.base.client_visible);

   VkDeviceQueueInfo2 info = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2, nullptr,
                              VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT, 1, 2};
   vk_generic_GetDeviceQueue2(dev.handle(), &info, &out);
   EXPECT_EQ(out, (VkQueue)&b.q);
   info.flags = 0x10; // no queue was created with these flags
   vk_generic_GetDeviceQueue2(dev.handle(), &info, &out);
   EXPECT_EQ(out, nullptr);
   // Flags and family match again, but no queue has index 3. A lookup that finds nothing has to
   // write null over the earlier result.
   info.flags = 0;
   info.queueIndex = 3;
   vk_generic_GetDeviceQueue2(dev.handle(), &info, &out);
   EXPECT_EQ(out, nullptr);
   // The queues are locals of this test and must leave the device's list before they are
   // destroyed.
   vk_list_remove(&a.q.link);
   vk_list_remove(&b.q.link);
}

TEST_F(Device, ProcAddressesFollowTheEnabledExtensionsAndVersion)
{
   // The version is looked up at each query and not fixed at device creation: the same device
   // answers differently once this field is raised to 1.3 below.
   inst.get()->api_version = VK_API_VERSION_1_2;
   ASSERT_EQ(create({"VK_EXT_private_data"}), VK_SUCCESS);
   auto gpa = [&](const char *n) { return vk_generic_GetDeviceProcAddr(dev.handle(), n); };
   // The extension's name leads to the implementation of the promoted command, and it works at 1.2
   // because the extension is enabled.
   EXPECT_EQ(gpa("vkCreatePrivateDataSlotEXT"), (PFN_vkVoidFunction)vk_generic_CreatePrivateDataSlot);
   EXPECT_EQ(gpa("vkCreatePrivateDataSlot"), nullptr); // 1.3 core, the application asked for 1.2
   EXPECT_EQ(gpa("vkCreateDeferredOperationKHR"), nullptr); // extension not enabled
   EXPECT_EQ(gpa(nullptr), nullptr);
   EXPECT_EQ(vk_generic_GetDeviceProcAddr(VK_NULL_HANDLE, "vkGetDeviceQueue"), nullptr);

   inst.get()->api_version = VK_API_VERSION_1_3;
   EXPECT_EQ(gpa("vkCreatePrivateDataSlot"), gpa("vkCreatePrivateDataSlotEXT"));
   // The answer is the device's own function, not a trampoline.
   EXPECT_EQ(gpa("vkGetDeviceQueue2"), (PFN_vkVoidFunction)vk_generic_GetDeviceQueue2);

   // A second device on the same physical device, with the extension enabled that the first one
   // lacks.
   setup_device with;
   ASSERT_EQ(with.create(pdev, {"VK_KHR_deferred_host_operations"}), VK_SUCCESS);
   EXPECT_NE(vk_generic_GetDeviceProcAddr(with.handle(), "vkCreateDeferredOperationKHR"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Legacy wrappers and wait-idle

struct fake_device_cmds {
   // The fakes keep a copy of the last structure they were given, because the wrappers are free to
   // build it on their own stack.
   static inline VkMemoryMapInfo map_info;
   static inline VkMemoryUnmapInfo unmap_info;
   static inline VkBindImageMemoryInfo bind_info;
   static inline uint32_t bind_count;
   static inline uint32_t sparse_total = 11;
   static inline std::vector<VkQueue> waited;
   static inline VkQueue fail_queue = VK_NULL_HANDLE;

   static VKAPI_ATTR VkResult VKAPI_CALL map(VkDevice, const VkMemoryMapInfo *info, void **data)
   {
      map_info = *info;
      *data = (void *)0x5000;
      // An error on purpose, so the test can see that the wrapper passes the result on; the
      // pointer is written all the same.
      return VK_ERROR_MEMORY_MAP_FAILED;
   }
   static VKAPI_ATTR VkResult VKAPI_CALL unmap(VkDevice, const VkMemoryUnmapInfo *info)
   {
      unmap_info = *info;
      // vkUnmapMemory returns nothing, so this result ends in the wrapper.
      return VK_ERROR_UNKNOWN;
   }
   static VKAPI_ATTR void VKAPI_CALL image_reqs(VkDevice, const VkImageMemoryRequirementsInfo2 *,
                                                VkMemoryRequirements2 *reqs)
   {
      // The caller hands over the old structure without a type, so the wrapper has to fill in
      // sType of the newer one itself.
      EXPECT_EQ(reqs->sType, VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2);
      reqs->memoryRequirements.size = 4096;
      reqs->memoryRequirements.alignment = 64;
   }
   static VKAPI_ATTR VkResult VKAPI_CALL bind(VkDevice, uint32_t count,
                                              const VkBindImageMemoryInfo *infos)
   {
      bind_count = count;
      // Reads the first entry without looking at count, which the test checks to be 1.
      bind_info = infos[0];
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
   }
   static VKAPI_ATTR void VKAPI_CALL sparse(VkDevice, const VkImageSparseMemoryRequirementsInfo2 *,
                                            uint32_t *count, VkSparseImageMemoryRequirements2 *reqs)
   {
      // Follows the usual two-call pattern: without an array it reports the total, with one it
      // fills at most as many entries as the caller has room for.
      if (!reqs) {
         *count = sparse_total;
         return;
      }
      // With a total of 11, a capacity of 3 gives 3 entries and a capacity of 16 gives 11.
      const uint32_t n = *count < sparse_total ? *count : sparse_total;
      for (uint32_t i = 0; i < n; i++) {
         EXPECT_EQ(reqs[i].sType, VK_STRUCTURE_TYPE_SPARSE_IMAGE_MEMORY_REQUIREMENTS_2);
         // A different value for each entry, so that a wrong order or a skipped copy shows.
         reqs[i].memoryRequirements.imageMipTailFirstLod = 30 + i;
      }
      *count = n;
   }
   static VKAPI_ATTR VkResult VKAPI_CALL wait_idle(VkQueue q)
   {
      waited.push_back(q);
      // With the default null fail_queue no real queue matches, and all waits succeed.
      return q == fail_queue ? VK_ERROR_DEVICE_LOST : VK_SUCCESS;
   }

   // Has to be called before the device is created, as create passes the table on to setup.
   static void install(vk_device_dispatch_table *d)
   {
      d->slots[VK_DEVICE_SLOT_MapMemory2] = (PFN_vkVoidFunction)map;
      d->slots[VK_DEVICE_SLOT_UnmapMemory2] = (PFN_vkVoidFunction)unmap;
      d->slots[VK_DEVICE_SLOT_GetImageMemoryRequirements2] = (PFN_vkVoidFunction)image_reqs;
      d->slots[VK_DEVICE_SLOT_BindImageMemory2] = (PFN_vkVoidFunction)bind;
      d->slots[VK_DEVICE_SLOT_GetImageSparseMemoryRequirements2] = (PFN_vkVoidFunction)sparse;
      d->slots[VK_DEVICE_SLOT_QueueWaitIdle] = (PFN_vkVoidFunction)wait_idle;
   }
};

TEST_F(Device, LegacyWrappersCallTheirTwoForms)
{
   fake_device_cmds::install(&dev.dispatch);
   ASSERT_EQ(create(), VK_SUCCESS);
   // Made-up handles: the fakes compare or copy them and do not follow the pointers.
   const VkDeviceMemory mem = vk_obj_to_handle<VkDeviceMemory>((void *)0x7000);
   const VkImage image = vk_obj_to_handle<VkImage>((void *)0x8000);
   void *data = nullptr;
   // The two numbers are offset and size, in that order; they differ so that a swap is noticed.
   EXPECT_EQ(vk_generic_MapMemory(dev.handle(), mem, 64, 128, 0, &data),
             VK_ERROR_MEMORY_MAP_FAILED);
   EXPECT_EQ(data, (void *)0x5000);
   EXPECT_EQ(fake_device_cmds::map_info.sType, VK_STRUCTURE_TYPE_MEMORY_MAP_INFO);
   EXPECT_EQ(fake_device_cmds::map_info.memory, mem);
   EXPECT_EQ(fake_device_cmds::map_info.offset, 64u);
   EXPECT_EQ(fake_device_cmds::map_info.size, 128u);
   vk_generic_UnmapMemory(dev.handle(), mem);
   EXPECT_EQ(fake_device_cmds::unmap_info.sType, VK_STRUCTURE_TYPE_MEMORY_UNMAP_INFO);
   EXPECT_EQ(fake_device_cmds::unmap_info.flags, 0u);
   EXPECT_EQ(fake_device_cmds::unmap_info.memory, mem);

   VkMemoryRequirements reqs = {};
   vk_generic_GetImageMemoryRequirements(dev.handle(), image, &reqs);
   EXPECT_EQ(reqs.size, 4096u);
   EXPECT_EQ(reqs.alignment, 64u);

   // The single old-style bind becomes a call with one entry, and the fake's error comes back
   // unchanged.
   EXPECT_EQ(vk_generic_BindImageMemory(dev.handle(), image, mem, 256),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(fake_device_cmds::bind_count, 1u);
   EXPECT_EQ(fake_device_cmds::bind_info.image, image);
   EXPECT_EQ(fake_device_cmds::bind_info.memoryOffset, 256u);

   VkPeerMemoryFeatureFlags peer = 0;
   vk_generic_GetDeviceGroupPeerMemoryFeatures(dev.handle(), 0, 0, 1, &peer);
   EXPECT_EQ(peer, 15u);

   uint32_t index = 99;
   // Without a request for an index the output stays at 99; with VK_TRUE it is set to 0.
   EXPECT_EQ(vk_generic_RegisterCustomBorderColorEXT(dev.handle(), nullptr, VK_FALSE, &index),
             VK_SUCCESS);
   EXPECT_EQ(index, 99u);
   EXPECT_EQ(vk_generic_RegisterCustomBorderColorEXT(dev.handle(), nullptr, VK_TRUE, &index),
             VK_SUCCESS);
   EXPECT_EQ(index, 0u);
   vk_generic_UnregisterCustomBorderColorEXT(dev.handle(), 0);
}

TEST_F(Device, SparseRequirementsOnTheStackAndTheHeap)
{
   fake_device_cmds::install(&dev.dispatch);
   ASSERT_EQ(create(), VK_SUCCESS);
   const VkImage image = vk_obj_to_handle<VkImage>((void *)0x8000);
   // Capacities below, equal to and above the 11 entries that exist, with 0 as the edge case of an
   // array without room.
   for (uint32_t capacity : {0u, 3u, 8u, 11u, 16u}) {
      uint32_t n = 0;
      vk_generic_GetImageSparseMemoryRequirements(dev.handle(), image, &n, nullptr);
      EXPECT_EQ(n, 11u);
      // One element more than the capacity, all zero, so out[n] exists in each case and shows
      // whether anything was written past the reported count.
      std::vector<VkSparseImageMemoryRequirements> out(capacity + 1);
      n = capacity;
      vk_generic_GetImageSparseMemoryRequirements(dev.handle(), image, &n, out.data());
      EXPECT_EQ(n, capacity < 11 ? capacity : 11u);
      for (uint32_t i = 0; i < n; i++)
         EXPECT_EQ(out[i].imageMipTailFirstLod, 30 + i);
      EXPECT_EQ(out[n].imageMipTailFirstLod, 0u);
   }
}

TEST_F(Device, WaitIdleWaitsOnEveryQueueUntilOneFails)
{
   fake_device_cmds::install(&dev.dispatch);
   ASSERT_EQ(create(), VK_SUCCESS);
   test_queue q0(dev.get()), q1(dev.get()), q2(dev.get());
   for (test_queue *q : {&q0, &q1, &q2}) {
      // Cleared so that the wait can be seen to make the queue visible, as it passes the handle on
      // to a command.
      q->q.base.client_visible = 0;
      vk_list_append(&dev.get()->queues, &q->q.link);
   }
   // The log is static and may hold entries of an earlier test.
   fake_device_cmds::waited.clear();
   fake_device_cmds::fail_queue = VK_NULL_HANDLE;
   EXPECT_EQ(vk_generic_DeviceWaitIdle(dev.handle()), VK_SUCCESS);
   EXPECT_EQ(fake_device_cmds::waited,
             (std::vector<VkQueue>{(VkQueue)&q0.q, (VkQueue)&q1.q, (VkQueue)&q2.q}));
   EXPECT_TRUE(q2.q.base.client_visible);

   fake_device_cmds::waited.clear();
   fake_device_cmds::fail_queue = (VkQueue)&q1.q;
   EXPECT_EQ(vk_generic_DeviceWaitIdle(dev.handle()), VK_ERROR_DEVICE_LOST);
   // q0 succeeded and q1 failed; q2 was not waited on.
   EXPECT_EQ(fake_device_cmds::waited.size(), 2u);
   for (test_queue *q : {&q0, &q1, &q2})
      vk_list_remove(&q->q.link);
}

// ---------------------------------------------------------------------------------------------
// Payload copy

struct fake_semaphore {
   vk_semaphore_obj sem = {};
   fake_semaphore(VkSemaphoreType type, uint32_t id)
   {
      sem.type = type;
      sem.permanent.kind = &recording_kind;
      sem.permanent.flags = id << sync_log::id_shift;
   }
   VkSemaphore handle() { return vk_obj_to_handle<VkSemaphore>(&sem); }
};

// The info holds a handle that points into s, so s has to stay alive and in place while the info
// is used. The default stage mask shows up as "@4" in the log.
VkSemaphoreSubmitInfo submit(fake_semaphore &s, uint64_t value, VkPipelineStageFlags2 stages = 0x4)
{
   VkSemaphoreSubmitInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
   info.semaphore = s.handle();
   info.value = value;
   info.stageMask = stages;
   return info;
}

class PayloadCopy : public Device {
 protected:
   void SetUp() override
   {
      // The base fixture comes first, since create needs its instance.
      Device::SetUp();
      ASSERT_EQ(create(), VK_SUCCESS);
      // Installed after setup, as a field of the device record; a test can set it to null again.
      dev.get()->copy_sync_payloads = sync_log::copy;
      sync_log::calls.clear();
   }
};

TEST_F(PayloadCopy, WithoutWaitsTheSignalsHappenAtOnce)
{
   fake_semaphore bin(VK_SEMAPHORE_TYPE_BINARY, 1), tl(VK_SEMAPHORE_TYPE_TIMELINE, 2);
   vk_fence_obj fence = {};
   fence.permanent.kind = &recording_kind;
   fence.permanent.flags = 3 << sync_log::id_shift;
   const VkFence f = vk_obj_to_handle<VkFence>(&fence);
   // The binary semaphore is given the value 5, which means nothing for its type: the log has to
   // show 0 for it, while the timeline keeps its 9.
   const VkSemaphoreSubmitInfo signals[] = {submit(bin, 5), submit(tl, 9)};
   // With nothing to wait for there is no need for a copy, so the payloads are signalled one by
   // one, semaphores first and then the fence.
   EXPECT_EQ(vk_device_copy_sync_payloads(dev.get(), 0, nullptr, 2, signals, 1, &f), VK_SUCCESS);
   EXPECT_EQ(sync_log::calls,
             (std::vector<std::string>{"signal 1=0", "signal 2=9", "signal 3=0"}));
}

TEST_F(PayloadCopy, WaitsAreWaitedForCopiedAndConsumed)
{
   fake_semaphore w1(VK_SEMAPHORE_TYPE_TIMELINE, 1), w2(VK_SEMAPHORE_TYPE_BINARY, 2),
      s1(VK_SEMAPHORE_TYPE_BINARY, 3);
   // A temporary payload stands in for w2's permanent one and is dropped afterwards.
   auto *temp = (vk_sync_obj *)vk_alloc(&dev.get()->alloc, sizeof(vk_sync_obj), 8,
                                         VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   // Allocated with the device's callbacks because the runtime frees it after the copy. Its id of
   // 20 in the log shows that it was used in place of payload 2.
   temp->kind = &recording_kind;
   temp->flags = 20 << sync_log::id_shift;
   w2.sem.temporary = temp;
   vk_fence_obj fence = {};
   fence.permanent.kind = &recording_kind;
   fence.permanent.flags = 4 << sync_log::id_shift;
   const VkFence f = vk_obj_to_handle<VkFence>(&fence);
   // The value 99 belongs to a binary semaphore and is logged as 0.
   const VkSemaphoreSubmitInfo waits[] = {submit(w1, 7), submit(w2, 99)};
   // w1 is also signalled: its payload is not reset after the copy.
   const VkSemaphoreSubmitInfo signals[] = {submit(s1, 0, 0x8), submit(w1, 8)};
   EXPECT_EQ(vk_device_copy_sync_payloads(dev.get(), 2, waits, 2, signals, 1, &f), VK_SUCCESS);
   // The payloads are submitted already, so the first look finds them: no wait of unbounded
   // length is made (a payload a refused submission owes would never come).
   const std::vector<std::string> expected = {
      "wait 1>=7 pending", "wait 20>=0 pending",
      "copy 1 20 -> 3=0@8 1=8@4 4=0@65536", "reset 20"};
   // No separate signal lines appear, because the copy itself signals its targets. The reset comes
   // after the copy, which still needs the payload.
   EXPECT_EQ(sync_log::calls, expected);
   // The temporary payload is used up by the wait, and the semaphore is back on its permanent one.
   EXPECT_EQ(w2.sem.temporary, nullptr);
}

TEST_F(PayloadCopy, ZeroTimelineSignalsAndMissingHooksFail)
{
   fake_semaphore tl(VK_SEMAPHORE_TYPE_TIMELINE, 1);
   // A timeline has to move forward, so a signal to 0 is refused.
   const VkSemaphoreSubmitInfo signal = submit(tl, 0);
   EXPECT_EQ(vk_device_copy_sync_payloads(dev.get(), 0, nullptr, 1, &signal, 0, nullptr),
             VK_ERROR_UNKNOWN);
   EXPECT_EQ(texts(rec), (std::vector<std::string>{
                            "Tried to signal a timeline with value 0 (VK_ERROR_UNKNOWN)"}));
   // The value is checked before any payload is touched.
   EXPECT_TRUE(sync_log::calls.empty());

   // Without the hook the call is refused with VK_ERROR_FEATURE_NOT_PRESENT, even when there is no
   // wait that would need a copy.
   dev.get()->copy_sync_payloads = nullptr;
   const VkSemaphoreSubmitInfo ok = submit(tl, 3);
   EXPECT_EQ(vk_device_copy_sync_payloads(dev.get(), 0, nullptr, 1, &ok, 0, nullptr),
             VK_ERROR_FEATURE_NOT_PRESENT);
}

TEST_F(PayloadCopy, ManyEntriesUseHeapScratch)
{
   // Held through pointers because the submit infos contain addresses of the semaphores; stored by
   // value, they would move when the vector grows.
   std::vector<std::unique_ptr<fake_semaphore>> sems;
   std::vector<VkSemaphoreSubmitInfo> waits, signals;
   for (uint32_t i = 0; i < 12; i++) {
      // Waits are numbered from 100 and signals from 200, so a mix-up can be read from the log.
      sems.push_back(std::make_unique<fake_semaphore>(VK_SEMAPHORE_TYPE_BINARY, 100 + i));
      waits.push_back(submit(*sems.back(), 0));
      sems.push_back(std::make_unique<fake_semaphore>(VK_SEMAPHORE_TYPE_BINARY, 200 + i));
      signals.push_back(submit(*sems.back(), 0));
   }
   EXPECT_EQ(vk_device_copy_sync_payloads(dev.get(), 12, waits.data(), 12, signals.data(), 0,
                                          nullptr),
             VK_SUCCESS);
   // 12 waits, one copy, 12 resets.
   EXPECT_EQ(sync_log::calls.size(), 25u);
}

// ---------------------------------------------------------------------------------------------
// Memory trace

TEST_F(Device, MemoryTraceFinishFreesTheTokensBlocks)
{
   ASSERT_EQ(create(), VK_SUCCESS);
   vk_device_memory_trace *trace = &dev.get()->memory_trace;
   // Builds a token that owns up to two malloc blocks. The finish call has to free them, which a
   // leak checker would notice if it did not.
   auto token = [](uint32_t kind, uint32_t word5, bool block3, bool block8) {
      vk_memory_trace_token t = {};
      t.kind = kind;
      t.word5 = word5;
      t.block3 = block3 ? malloc(16) : nullptr;
      t.block8 = block8 ? malloc(16) : nullptr;
      return t;
   };
   util_growarray_append(&trace->tokens, token(VK_MEMORY_TRACE_TOKEN_RESOURCE_NAME, 0, true, false));
   // word5 carries the flag that says the token owns its block8.
   util_growarray_append(&trace->tokens, token(VK_MEMORY_TRACE_TOKEN_RESOURCE_DESC,
                                               VK_MEMORY_TRACE_RESOURCE_OWNS_BLOCK, false, true));
   util_growarray_append(&trace->tokens, token(5, 0, false, false));
   trace->handles = util_hashmap64_create(nullptr);
   // An entry still in the map at the end counts as an unfreed resource and causes the message
   // expected below.
   util_hashmap64_insert(trace->handles, 42, nullptr);
   trace->active = 1;
   testing::internal::CaptureStderr();
   vk_device_memory_trace_finish(dev.get());
   const std::string err = testing::internal::GetCapturedStderr();
   EXPECT_EQ(err, "zorn: Unfreed resources detected at device destroy, there may be memory "
                  "leaks!\n");
   EXPECT_EQ(trace->active, 0);
   EXPECT_EQ(trace->tokens.size, 0u);
   // The array's storage is released and not just emptied, and the handle map goes with it.
   EXPECT_EQ(trace->tokens.data, nullptr);
   EXPECT_EQ(trace->handles, nullptr);

   // Inactive: nothing happens, silently.
   testing::internal::CaptureStderr();
   // The first call cleared active, so this one returns without looking at the emptied fields.
   vk_device_memory_trace_finish(dev.get());
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
