// The generic sync layer over kinds that record what is asked of them: batch and one-by-one
// signal, reset and wait, polling for any of several, the maximum wait, import and export
// flags, and object allocation.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/sync/sync.h"

namespace {

// A payload: its name and whether it is signalled; calls are logged by name.
struct rec_sync {
   // Must stay the first member: rec_log::of casts a vk_sync_obj pointer straight to rec_sync.
   vk_sync_obj base;
   char name;
   bool signalled;
};

// The operations that the test kinds point to. Their state is static because the function pointers
// carry no context, so it outlives a test and Sync::SetUp has to clear it.
struct rec_log {
   static inline std::vector<std::string> calls;
   static inline char fail_on = 0; // the name of the payload whose operations fail
   static inline int polls = 0;

   static rec_sync *of(vk_sync_obj *s) { return (rec_sync *)s; }
   static std::string n(vk_sync_obj *s) { return std::string(1, of(s)->name); }

   static VkResult init(vk_device_obj *, vk_sync_obj *s, uint64_t v)
   {
      // Any non-zero initial value counts as signalled; the value itself is not kept, and later
      // waits look only at the flag.
      of(s)->signalled = v != 0;
      return VK_SUCCESS;
   }
   static VkResult signal(vk_device_obj *, vk_sync_obj *s, uint64_t v)
   {
      // Logged before the failure check, so a failing call still appears in the log and tests can
      // see where a sequence stopped.
      calls.push_back(std::string("signal ") + n(s) + "=" + std::to_string(v));
      if (of(s)->name == fail_on)
         return VK_ERROR_UNKNOWN;
      of(s)->signalled = true;
      return VK_SUCCESS;
   }
   // Only logs: it neither sets the payloads' signalled flags nor looks at fail_on, so failure
   // tests have to take the one-by-one path.
   static VkResult signal_many(vk_device_obj *, uint32_t count, const vk_sync_wait_item *items)
   {
      std::string c = "signal_many";
      for (uint32_t i = 0; i < count; i++)
         c += std::string(" ") + n(items[i].sync);
      calls.push_back(c);
      return VK_SUCCESS;
   }
   static VkResult reset(vk_device_obj *, vk_sync_obj *s)
   {
      calls.push_back(std::string("reset ") + n(s));
      if (of(s)->name == fail_on)
         return VK_ERROR_UNKNOWN;
      of(s)->signalled = false;
      return VK_SUCCESS;
   }
   static VkResult reset_many(vk_device_obj *, uint32_t count, vk_sync_obj *const *syncs)
   {
      std::string c = "reset_many";
      for (uint32_t i = 0; i < count; i++)
         c += std::string(" ") + n(syncs[i]);
      calls.push_back(c);
      return VK_SUCCESS;
   }
   static std::string flag_text(uint32_t flags, uint64_t t)
   {
      return std::string(flags & sync_wait_any ? " any" : "") +
             (flags & sync_wait_pending ? " pending" : "") + (t == 0 ? " poll" : "");
   }
   static VkResult wait(vk_device_obj *, vk_sync_obj *s, uint64_t v, uint32_t flags, uint64_t t)
   {
      if (t == 0)
         polls++;
      // Polls are logged only while the list is shorter than 64 entries, because a polling loop
      // can make a great many of them; polls still counts them all. Waits with a non-zero timeout
      // are always logged.
      if (t != 0 || calls.size() < 64)
         calls.push_back(std::string("wait ") + n(s) + ">=" + std::to_string(v) + flag_text(flags, t));
      if (of(s)->name == fail_on)
         return VK_ERROR_UNKNOWN;
      if (of(s)->signalled)
         return VK_SUCCESS;
      // Never signalled: a timed wait runs until its deadline.
      if (t != 0 && t != VK_SYNC_NO_TIMEOUT)
         util_time_sleep_until((int64_t)t);
      // An endless wait on an unsignalled payload also gets here at once instead of blocking,
      // which lets tests pass VK_SYNC_NO_TIMEOUT without hanging.
      return VK_TIMEOUT;
   }
   // Succeeds whatever the payloads' state, so a test row using it shows which path was chosen,
   // not whether anything was signalled.
   static VkResult wait_many(vk_device_obj *, uint32_t count, const vk_sync_wait_item *items,
                             uint32_t flags, uint64_t t)
   {
      std::string c = "wait_many";
      for (uint32_t i = 0; i < count; i++)
         c += std::string(" ") + n(items[i].sync);
      calls.push_back(c + flag_text(flags, t));
      return VK_SUCCESS;
   }
   static VkResult import_fd(vk_device_obj *, vk_sync_obj *s, int)
   {
      return of(s)->name == fail_on ? VK_ERROR_INVALID_EXTERNAL_HANDLE : VK_SUCCESS;
   }
   static VkResult export_fd(vk_device_obj *, vk_sync_obj *s, int *fd)
   {
      *fd = 42;
      return of(s)->name == fail_on ? VK_ERROR_UNKNOWN : VK_SUCCESS;
   }
   static VkResult import_file(vk_device_obj *, vk_sync_obj *s, int fd)
   {
      // The descriptor number is only logged, never used, so tests can pass one that is not open.
      calls.push_back(std::string("import_sync_file ") + n(s) + " " + std::to_string(fd));
      return VK_SUCCESS;
   }
};

// Builds a kind from the recording operations. The any argument changes only the feature bit,
// while batch fills in the three "many" operations, which otherwise stay null.
vk_sync_kind rec_kind(bool batch, bool any, bool single_wait = true)
{
   vk_sync_kind k = {};
   // The size covers the whole rec_sync, so that an object made by vk_sync_new has room for the
   // name and the flag after its base.
   k.size = sizeof(rec_sync);
   k.features = sync_feat_binary | sync_feat_cpu_wait | (any ? sync_feat_wait_any : 0);
   k.init = rec_log::init;
   k.signal = rec_log::signal;
   k.reset = rec_log::reset;
   if (single_wait)
      k.wait = rec_log::wait;
   if (batch) {
      k.signal_many = rec_log::signal_many;
      k.reset_many = rec_log::reset_many;
      k.wait_many = rec_log::wait_many;
   }
   k.import_opaque_fd = rec_log::import_fd;
   k.export_opaque_fd = rec_log::export_fd;
   k.import_sync_file = rec_log::import_file;
   return k;
}

// batch_kind and batch_kind_2 have identical contents and differ only in address, so a list mixing
// them shows whether kinds are told apart by pointer.
const vk_sync_kind batch_kind = rec_kind(true, true);
const vk_sync_kind batch_kind_2 = rec_kind(true, true);
const vk_sync_kind batch_no_any_kind = rec_kind(true, false);
const vk_sync_kind single_kind = rec_kind(false, false);

// Runs the generic layer over payloads in storage, with the device's supported kinds pointing at
// the kinds array here. A test usually makes payloads with syncs, clears the log, calls the layer
// and compares rec_log::calls.
class Sync : public ::testing::Test {
 protected:
   test_runtime rt;
   // Each call to syncs sets up the same elements again from index 0, so payloads from an earlier
   // call are overwritten. A kind string can have at most 16 letters.
   std::vector<rec_sync> storage = std::vector<rec_sync>(16);
   // Room for three kinds and the null that ends the list.
   const vk_sync_kind *kinds[4] = {};

   void SetUp() override
   {
      rec_log::calls.clear();
      rec_log::fail_on = 0;
      rec_log::polls = 0;
      vk_list_init(&rt.device->queues);
      use_kinds({&batch_kind, &single_kind});
   }
   // The variable is removed before the remembered limit is dropped, so the next test does not
   // inherit either of them.
   void TearDown() override { unsetenv("ZORN_VK_MAX_TIMEOUT"); vk_sync_forget_max_timeout(); }

   void use_kinds(std::initializer_list<const vk_sync_kind *> list)
   {
      uint32_t i = 0;
      for (const vk_sync_kind *k : list)
         kinds[i++] = k;
      kinds[i] = nullptr;
      rt.pdev->supported_sync_kinds = kinds;
   }

   // Payloads named a, b, c... of the kinds given by a string of kind letters: B batch,
   // C a second batch kind, N batch without wait-any, S single operations only.
   std::vector<vk_sync_obj *> syncs(const std::string &kind_letters, bool signalled = false)
   {
      std::vector<vk_sync_obj *> out;
      for (size_t i = 0; i < kind_letters.size(); i++) {
         const vk_sync_kind *k = kind_letters[i] == 'B'   ? &batch_kind
                                 : kind_letters[i] == 'C' ? &batch_kind_2
                                 : kind_letters[i] == 'N' ? &batch_no_any_kind
                                                          : &single_kind;
         vk_sync_obj *s = &storage[i].base;
         EXPECT_EQ(vk_sync_setup(rt.device.get(), s, k, 0, signalled ? 1 : 0), VK_SUCCESS);
         storage[i].name = (char)('a' + i);
         out.push_back(s);
      }
      return out;
   }

   // Gives element i the value i + 1, so "BSB" yields a=1, b=2, c=3 and a value paired with the
   // wrong payload would show in the log.
   static std::vector<vk_sync_wait_item> items(const std::vector<vk_sync_obj *> &s)
   {
      std::vector<vk_sync_wait_item> out;
      for (size_t i = 0; i < s.size(); i++)
         out.push_back({s[i], ~0ull, i + 1});
      return out;
   }
};

TEST_F(Sync, BatchSignalAndResetChooseTheBatchOperationOrGoOneByOne)
{
   struct row {
      const char *kinds;
      bool single_kind_list;
      std::vector<std::string> signal_calls, reset_calls;
   } rows[] = {
      {"", false, {}, {}},
      {"BBB", false, {"signal_many a b c"}, {"reset_many a b c"}},
      {"B", false, {"signal_many a"}, {"reset_many a"}},
      // Mixed kinds go one by one through each element's own kind.
      {"BSB", false, {"signal a=1", "signal b=2", "signal c=3"}, {"reset a", "reset b", "reset c"}},
      {"BC", false, {"signal a=1", "signal b=2"}, {"reset a", "reset b"}},
      // With one kind listed, the first element's batch operation takes everything.
      {"BC", true, {"signal_many a b"}, {"reset_many a b"}},
      {"SS", false, {"signal a=1", "signal b=2"}, {"reset a", "reset b"}},
   };
   for (const row &r : rows) {
      // Set for every row because the choice depends on the device's list as well as on the
      // elements: "BC" goes one by one with two kinds listed but as a batch with one. A row must
      // not inherit the list of the row before.
      if (r.single_kind_list)
         use_kinds({&batch_kind});
      else
         use_kinds({&batch_kind, &single_kind});
      auto s = syncs(r.kinds);
      auto it = items(s);
      rec_log::calls.clear();
      EXPECT_EQ(vk_sync_signal_many(rt.device.get(), (uint32_t)it.size(), it.data()), VK_SUCCESS);
      EXPECT_EQ(rec_log::calls, r.signal_calls) << r.kinds;
      rec_log::calls.clear();
      EXPECT_EQ(vk_sync_reset_many(rt.device.get(), (uint32_t)s.size(), s.data()), VK_SUCCESS);
      EXPECT_EQ(rec_log::calls, r.reset_calls) << r.kinds;
   }
}

TEST_F(Sync, OneByOneStopsAtTheFirstFailure)
{
   // Mixed kinds force the one-by-one path, the only one where fail_on has an effect. Payload c
   // must not appear in the log, while a has already been changed when b fails.
   auto s = syncs("SBS");
   auto it = items(s);
   rec_log::fail_on = 'b';
   EXPECT_EQ(vk_sync_signal_many(rt.device.get(), 3, it.data()), VK_ERROR_UNKNOWN);
   EXPECT_EQ(rec_log::calls, (std::vector<std::string>{"signal a=1", "signal b=2"}));
   rec_log::calls.clear();
   EXPECT_EQ(vk_sync_reset_many(rt.device.get(), 3, s.data()), VK_ERROR_UNKNOWN);
   EXPECT_EQ(rec_log::calls, (std::vector<std::string>{"reset a", "reset b"}));
}

TEST_F(Sync, WaitManyPaths)
{
   // A deadline one second ahead, in nanoseconds. It is not 0, so a " poll" in the expected log
   // can only come from the layer's own polling, not from the caller's timeout.
   const uint64_t later = util_time_abs_timeout(1000000000);
   struct row {
      const char *name;
      const char *kinds;
      bool signalled;
      uint32_t flags;
      VkResult expect;
      std::vector<std::string> calls;
   } rows[] = {
      {"none", "", false, sync_wait_any, VK_SUCCESS, {}},
      {"one item loses wait-any", "B", true, sync_wait_any | sync_wait_pending, VK_SUCCESS,
       {"wait a>=1 pending"}},
      {"all of one batch kind", "BBB", false, sync_wait_complete, VK_SUCCESS,
       {"wait_many a b c"}},
      {"any of one batch kind", "BB", false, sync_wait_any, VK_SUCCESS, {"wait_many a b any"}},
      {"all of mixed kinds, in order", "BSB", true, sync_wait_pending, VK_SUCCESS,
       {"wait a>=1 pending", "wait b>=2 pending", "wait c>=3 pending"}},
      {"any without the feature polls", "NN", true, sync_wait_any, VK_SUCCESS,
       {"wait a>=1 poll"}},
      {"any of mixed kinds polls", "SB", true, sync_wait_any, VK_SUCCESS, {"wait a>=1 poll"}},
   };
   for (const row &r : rows) {
      // The signalled column matters only to rows that reach the single wait: "BBB" succeeds
      // unsignalled because wait_many does not look. In the polling rows a is already signalled,
      // so the pass ends there and b is never asked.
      auto s = syncs(r.kinds, r.signalled);
      auto it = items(s);
      rec_log::calls.clear();
      EXPECT_EQ(vk_sync_wait_many(rt.device.get(), (uint32_t)it.size(), it.data(), r.flags, later),
                r.expect)
         << r.name;
      EXPECT_EQ(rec_log::calls, r.calls) << r.name;
   }
}

TEST_F(Sync, PollingForAnyEndsAfterAFullPassPastTheTimeout)
{
   // Single-operation kinds lack the wait-any feature, and these payloads are never signalled, so
   // waiting for any of them has to poll until the time runs out or an error occurs.
   auto s = syncs("SS");
   auto it = items(s);
   // A timeout of 0 makes exactly one pass.
   EXPECT_EQ(vk_sync_wait_many(rt.device.get(), 2, it.data(), sync_wait_any, 0), VK_TIMEOUT);
   // One pass over two payloads makes two polls.
   EXPECT_EQ(rec_log::polls, 2);
   // A short timeout polls until it has passed, then reports the timeout.
   rec_log::polls = 0;
   // Read before the deadline is computed, so the measured time covers the full 20 ms (20000000
   // ns).
   const auto start = std::chrono::steady_clock::now();
   EXPECT_EQ(vk_sync_wait_many(rt.device.get(), 2, it.data(), sync_wait_any,
                               util_time_abs_timeout(20000000)),
             VK_TIMEOUT);
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
   EXPECT_GT(rec_log::polls, 2);
   EXPECT_EQ(rec_log::polls % 2, 0) << "passes are whole";
   // An error ends the poll at once.
   rec_log::fail_on = 'b';
   // With no deadline and nothing signalled, the error from b is the only thing that can end this
   // loop.
   EXPECT_EQ(vk_sync_wait_many(rt.device.get(), 2, it.data(), sync_wait_any, VK_SYNC_NO_TIMEOUT),
             VK_ERROR_UNKNOWN);
}

TEST_F(Sync, MaximumTimeoutTurnsAnEndlessWaitIntoDeviceLoss)
{
   auto s = syncs("S");
   setenv("ZORN_VK_MAX_TIMEOUT", "100", 1);
   // The limit is remembered once read, so it has to be dropped after setenv for the new value to
   // take effect.
   vk_sync_forget_max_timeout();
   // The caller's own shorter timeout is an ordinary timeout.
   EXPECT_EQ(vk_sync_wait_one(rt.device.get(), s[0], 0, 0, util_time_abs_timeout(10000000)),
             VK_TIMEOUT);
   EXPECT_FALSE(vk_device_is_lost(rt.device.get()));
   // An endless wait gives up after about the maximum and loses the device.
   const auto start = std::chrono::steady_clock::now();
   // The recording wait sleeps only until a finite deadline and returns at once for an endless
   // one. The elapsed time checked below therefore shows that the layer replaced the endless
   // deadline with a limited one.
   EXPECT_EQ(vk_sync_wait_one(rt.device.get(), s[0], 0, 0, VK_SYNC_NO_TIMEOUT),
             VK_ERROR_DEVICE_LOST);
   const auto took = std::chrono::steady_clock::now() - start;
   // The limit of 100 is in milliseconds; the lower bound allows 5 ms of slack, and the upper one
   // is wide enough for a busy machine.
   EXPECT_GE(took, std::chrono::milliseconds(95));
   EXPECT_LT(took, std::chrono::milliseconds(2000));
   EXPECT_TRUE(vk_device_is_lost(rt.device.get()));
   // The batch wait is clamped the same way.
   auto two = syncs("SS");
   auto it = items(two);
   EXPECT_EQ(vk_sync_wait_many(rt.device.get(), 2, it.data(), 0, VK_SYNC_NO_TIMEOUT),
             VK_ERROR_DEVICE_LOST);
}

TEST_F(Sync, WithoutMaximumAWaitKeepsTheCallersDeadline)
{
   auto s = syncs("S");
   // The unset case has to come first, since nothing in the loop removes the variable once "0" has
   // been set.
   for (const char *v : {(const char *)nullptr, "0"}) {
      if (v)
         setenv("ZORN_VK_MAX_TIMEOUT", v, 1);
      vk_sync_forget_max_timeout();
      rec_log::calls.clear();
      // The kind itself reports this timeout at once, and with no limit in force it must be passed
      // on as it is, without losing the device.
      EXPECT_EQ(vk_sync_wait_one(rt.device.get(), s[0], 0, 0, VK_SYNC_NO_TIMEOUT), VK_TIMEOUT);
      // The kind saw the caller's endless deadline, not a limit.
      EXPECT_EQ(rec_log::calls, (std::vector<std::string>{"wait a>=0"}));
   }
   EXPECT_FALSE(vk_device_is_lost(rt.device.get()));
}

TEST_F(Sync, ImportAndExportFlags)
{
   auto s = syncs("SS");
   // A sync file of -1 is a fence that has signalled: a host signal, no import, not shared.
   EXPECT_EQ(vk_sync_import_sync_file(rt.device.get(), s[0], -1), VK_SUCCESS);
   EXPECT_EQ(rec_log::calls, (std::vector<std::string>{"signal a=0"}));
   EXPECT_EQ(s[0]->flags, 0u);
   rec_log::calls.clear();
   EXPECT_EQ(vk_sync_import_sync_file(rt.device.get(), s[0], 7), VK_SUCCESS);
   EXPECT_EQ(rec_log::calls, (std::vector<std::string>{"import_sync_file a 7"}));

   int fd = -1;
   EXPECT_EQ(vk_sync_export_opaque_fd(rt.device.get(), s[0], &fd), VK_SUCCESS);
   // The exact comparison also shows that importing sync file 7 into the same object above left no
   // flag behind.
   EXPECT_EQ(s[0]->flags, sync_flag_shared);
   EXPECT_EQ(vk_sync_import_opaque_fd(rt.device.get(), s[1], 3), VK_SUCCESS);
   EXPECT_EQ(s[1]->flags, sync_flag_shared | sync_flag_shareable);
   // Failures leave the flags alone.
   auto t = syncs("SS");
   rec_log::fail_on = 'a';
   EXPECT_NE(vk_sync_export_opaque_fd(rt.device.get(), t[0], &fd), VK_SUCCESS);
   EXPECT_NE(vk_sync_import_opaque_fd(rt.device.get(), t[0], 3), VK_SUCCESS);
   // t[0] is the same storage as s[0], which was marked shared above. Setting it up again cleared
   // the flags, and neither failed call may add one.
   EXPECT_EQ(t[0]->flags, 0u);
}

// Stands in for a kind whose init fails after the block for the object has been allocated.
VkResult failing_init(vk_device_obj *, vk_sync_obj *, uint64_t)
{
   return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(Sync, NewAndDeleteAllocateOneZeroedBlock)
{
   vk_sync_obj *s = nullptr;
   ASSERT_EQ(vk_sync_new(rt.device.get(), &single_kind, sync_flag_timeline, 1, &s), VK_SUCCESS);
   EXPECT_EQ(rt.alloc.live, 1);
   EXPECT_EQ(rt.alloc.last_align, 8u);
   EXPECT_EQ(rt.alloc.last_scope, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   EXPECT_EQ(s->kind, &single_kind);
   EXPECT_EQ(s->flags, sync_flag_timeline);
   // The initial value of 1 passed to vk_sync_new reached the kind's init, which turns non-zero
   // into signalled.
   EXPECT_TRUE(((rec_sync *)s)->signalled);
   // The kind's init does not write the name, so a 0 here comes from the block having been zeroed.
   EXPECT_EQ(((rec_sync *)s)->name, 0);
   vk_sync_delete(rt.device.get(), s);
   EXPECT_EQ(rt.alloc.live, 0);

   vk_sync_kind bad = single_kind;
   bad.init = failing_init;
   // Cleared so the check below can tell that a failed creation does not hand out a pointer; the
   // live count then shows that the block was given back.
   s = nullptr;
   EXPECT_EQ(vk_sync_new(rt.device.get(), &bad, 0, 0, &s), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(s, nullptr);
   EXPECT_EQ(rt.alloc.live, 0);

   rt.alloc.fail_after = 0;
   EXPECT_EQ(vk_sync_new(rt.device.get(), &single_kind, 0, 0, &s), VK_ERROR_OUT_OF_HOST_MEMORY);
   // A negative value turns the forced failure off again.
   rt.alloc.fail_after = -1;
}

} // namespace
