// The GPU trace glue: trace points recorded into command buffers are flushed at submission,
// their timestamps written by the generation's commands on korva-sim and printed by the
// collector; command buffers that may be submitted again have their timestamps copied by a
// batch of their own after the run. The collector reads ZORN_GPU_TRACES and ZORN_GPU_TRACEFILE
// once per process, so each case of the fixture runs in a process of its own: the test program
// again, filtered to that case, whatever ran before it in the process that started it.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "../../util/subprocess.h"
#include "cmdbuf_fixture.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"
#include "korva/vulkan_quarn/device/ozk_trace.h"

namespace {

// Names the case that the test program was started again to run.
constexpr char own_process_variable[] = "TRACE_TEST_OWN_PROCESS";

class Trace : public cmdbuf_fixture {
 protected:
   std::string trace_file;
   scoped_env env;

   // True in the process that runs the case's body: the test program started again for the case
   // alone, with none of the caller's ZORN_ variables. In the process that started it the result
   // is false, once the case's own run has been checked: it ran that one case and passed it (its
   // output is reported when not), or skipped it, which skips the case here too.
   bool in_own_process()
   {
      const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
      const std::string name = std::string(info->test_suite_name()) + "." + info->name();
      const char *running = getenv(own_process_variable);
      if (running && name == running)
         return true;
      char exe[4096];
      const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
      EXPECT_GT(n, 0) << "the test program's path";
      if (n <= 0)
         return false;
      exe[n] = '\0';
      util_test::process_options options;
      options.set(own_process_variable, name);
      // The case's run writes no report of its own and runs once, whole.
      for (const char *gtest : {"GTEST_OUTPUT", "GTEST_REPEAT", "GTEST_SHARD_INDEX",
                                "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"})
         options.unset(gtest);
      check_own_run(
         util_test::run_process({exe, "--gtest_filter=" + name, "--gtest_color=no"}, options));
      return false;
   }

   static void check_own_run(const util_test::process_result &r)
   {
      const std::string output = r.out + r.err;
      if (r.status == 0 && output.find("[  SKIPPED ] 1 test") != std::string::npos)
         GTEST_SKIP() << "skipped in its own process:\n" << output;
      EXPECT_EQ(r.status, 0) << output;
      EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos)
         << "the case's own process ran it:\n" << output;
   }

   // Opens the device with trace printing into a file of the test's own.
   void open_printing(const char *scenario)
   {
      char name[] = "/tmp/ozk_trace_XXXXXX";
      const int fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      ::close(fd);
      trace_file = name;
      env.set("ZORN_GPU_TRACES", "print");
      env.set("ZORN_GPU_TRACEFILE", name);
      open(scenario);
   }

   // A draw's trace points: the begin and the end with its count.
   ozk_cmdbuf *recorded_draw(uint32_t count, VkCommandBufferUsageFlags usage)
   {
      ozk_cmdbuf *cmd = allocate();
      begin(cmd, usage);
      const uint32_t enabled = device->ds_device.trace_context.enabled_flags;
      korva_tp_emit_begin_draw(&cmd->trace, enabled);
      marks(cmd, 7, 1);
      korva_tp_emit_end_draw(&cmd->trace, enabled, count, 0x1234, 0x5678);
      end(cmd);
      return cmd;
   }

   // Destroys the device, which prints what is pending, and returns the output.
   std::string close_and_read()
   {
      korva_sim_wait_idle();
      dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, pool, nullptr);
      pool = VK_NULL_HANDLE;
      dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
      vk_device = VK_NULL_HANDLE;
      std::ifstream in(trace_file);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }

   static size_t occurrences(const std::string &text, const std::string &what)
   {
      size_t n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
         n++;
      return n;
   }

   void copies_per_submission(const char *scenario);

   void TearDown() override
   {
      cmdbuf_fixture::TearDown();
      if (!trace_file.empty())
         unlink(trace_file.c_str());
   }
};

// A one-time command buffer hands its points over as they are: one execbuffer, no copy.
TEST_F(Trace, OneTimeCommandBuffersHandTheirPointsOver)
{
   if (!in_own_process())
      return;
   open_printing(gen8);
   ozk_cmdbuf *cmd = recorded_draw(3, VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
   // The draw's two and the command buffer's begin and end.
   ASSERT_EQ(u_trace_log_event_count(&cmd->trace), 4u);
   ASSERT_EQ(submit({cmd}), VK_SUCCESS);
   EXPECT_EQ(korva_sim_exec_log().size(), 1u);
   EXPECT_FALSE(u_trace_log_has_events(&cmd->trace)) << "the points moved to the collector";
   const std::string out = close_and_read();
   EXPECT_EQ(occurrences(out, "korva_begin_draw"), 1u) << out;
   EXPECT_EQ(occurrences(out, "korva_end_draw"), 1u) << out;
   EXPECT_NE(out.find("count=3"), std::string::npos) << out;
}

// A command buffer that may be submitted again keeps its points; each submission copies its
// timestamps on the GPU into the flush's own buffers, in an execbuffer after the run: a series of
// stream-output copies (points drawn with rendering disabled), not command-streamer copies.
void Trace::copies_per_submission(const char *scenario)
{
   if (!in_own_process())
      return;
   open_printing(scenario);
   ozk_cmdbuf *cmd = recorded_draw(5, 0);
   ASSERT_EQ(submit({cmd}), VK_SUCCESS);
   ASSERT_EQ(submit({cmd}), VK_SUCCESS);
   EXPECT_EQ(u_trace_log_event_count(&cmd->trace), 4u) << "the command buffer keeps its points";
   // The copy batches carry no fence of the submission's: they may still run.
   korva_sim_wait_idle();
   const auto log = korva_sim_exec_log();
   ASSERT_EQ(log.size(), 4u) << "each submission runs its copy batch after the run";
   for (size_t i = 1; i < log.size(); i += 2) {
      EXPECT_EQ(log[i].walk.error, "");
      EXPECT_EQ(count_of(log[i], "MI_COPY_MEM_MEM"), 0u);
      EXPECT_EQ(count_of(log[i], "PIPELINE_SELECT"), 1u);
      ASSERT_EQ(log[i].draws.size(), 1u) << "one copy: the command buffer's one timestamp buffer";
      const korva_sim_cs_draw &copy = log[i].draws[0];
      EXPECT_TRUE(copy.executed);
      EXPECT_EQ(copy.topology, 1u) << "points";
      EXPECT_EQ(copy.gfx->so_buffers.count(0), 1u);
      EXPECT_EQ(walked_marks(log[i]).size(), 0u) << "the copy batch holds no command of the run";
   }
   const std::string out = close_and_read();
   EXPECT_EQ(occurrences(out, "korva_end_draw"), 2u) << out;
   EXPECT_EQ(out.find("0000000000000000"), std::string::npos)
      << "every copied timestamp was written by the GPU:\n" << out;
   EXPECT_EQ(occurrences(out, "count=5"), 2u) << out;
}

TEST_F(Trace, ReusableCommandBuffersAreCopiedPerSubmission)
{
   copies_per_submission(gen8);
}

TEST_F(Trace, ReusableCommandBuffersAreCopiedPerSubmissionGen75)
{
   copies_per_submission("[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n");
}

TEST_F(Trace, ReusableCommandBuffersAreCopiedPerSubmissionGen7)
{
   copies_per_submission("[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n");
}

// A run mixing both kinds copies only what must be copied, and prints everything.
TEST_F(Trace, MixedRunsCopyOnlyReusableCommandBuffers)
{
   if (!in_own_process())
      return;
   open_printing(gen8);
   ozk_cmdbuf *once = recorded_draw(1, VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
   ozk_cmdbuf *again = recorded_draw(2, 0);
   ASSERT_EQ(submit({once, again}), VK_SUCCESS);
   EXPECT_FALSE(u_trace_log_has_events(&once->trace));
   EXPECT_TRUE(u_trace_log_has_events(&again->trace));
   const std::string out = close_and_read();
   EXPECT_NE(out.find("count=1"), std::string::npos) << out;
   EXPECT_NE(out.find("count=2"), std::string::npos) << out;
}

// Applying pending bits that flush, invalidate or stall is bracketed by the stall tracepoints
// while their category is on; applying bits without any of them is not.
TEST_F(Trace, StallTracepointsBracketFlushes)
{
   if (!in_own_process())
      return;
   open_printing(gen8);
   const uint64_t mask = korva_gpu_tracepoint_mask;
   korva_gpu_tracepoint_mask |= KORVA_GPU_TRACEPOINT_STALL;
   ozk_cmdbuf *cmd = allocate();
   begin(cmd);
   const uint32_t before = u_trace_log_event_count(&cmd->trace);
   cmd->state.pending_pipe_bits |= OZK_PIPE_CS_STALL | OZK_PIPE_TEXTURE_CACHE_INVALIDATE;
   gfx8_cmd_buffer_flush_pending_pipe_bits(cmd);
   EXPECT_EQ(u_trace_log_event_count(&cmd->trace), before + 2);
   cmd->state.pending_pipe_bits = OZK_PIPE_POST_SYNC;
   gfx8_cmd_buffer_flush_pending_pipe_bits(cmd);
   EXPECT_EQ(u_trace_log_event_count(&cmd->trace), before + 2);
   korva_gpu_tracepoint_mask = mask;
   end(cmd);
   ASSERT_EQ(submit({cmd}), VK_SUCCESS);
   const std::string out = close_and_read();
   EXPECT_EQ(occurrences(out, "korva_end_stall"), 1u) << out;
   EXPECT_NE(out.find("+cs_stall"), std::string::npos) << out;
}

// Without ZORN_GPU_TRACES nothing records points and a submission is one execbuffer.
TEST_F(Trace, NoTracingNoFlush)
{
   if (!in_own_process())
      return;
   env.set("ZORN_GPU_TRACES", nullptr);
   open(gen8);
   ozk_cmdbuf *cmd = recorded_draw(3, 0);
   EXPECT_FALSE(u_trace_log_has_events(&cmd->trace));
   ASSERT_EQ(submit({cmd}), VK_SUCCESS);
   EXPECT_EQ(korva_sim_exec_log().size(), 1u);
}

// Large tick counts (a GPU up for hours) convert without the 64-bit product overflowing.
TEST(TraceTicks, ConvertToNanosecondsWithoutOverflow)
{
   const struct {
      uint64_t ticks, frequency, ns;
   } cases[] = {
      {0, 12500000, 0},
      {1, 12500000, 80},
      {12500000, 12500000, 1000000000},
      {19200000, 19200000, 1000000000},
      {1, 19200000, 52},
      {(1ull << 36) - 1, 12500000, 5497558138800ull},
      {(1ull << 40), 19200000, 57266230613333ull},
      {5, 0, 5},
   };
   for (const auto &c : cases)
      EXPECT_EQ(ozk_trace_ticks_to_ns(c.ticks, c.frequency), c.ns) << c.ticks << " @ " << c.frequency;
}

TEST(TraceFlags, PipeFlushBitsMapToTraceStallBits)
{
   const struct {
      uint32_t pipe, trace;
   } cases[] = {
      {OZK_PIPE_DEPTH_CACHE_FLUSH, 0x1},
      {OZK_PIPE_DATA_CACHE_FLUSH, 0x2},
      {OZK_PIPE_HDC_PIPELINE_FLUSH, 0x4},
      {OZK_PIPE_RENDER_TARGET_CACHE_FLUSH, 0x8},
      {OZK_PIPE_TILE_CACHE_FLUSH, 0x10},
      {OZK_PIPE_STATE_CACHE_INVALIDATE, 0x20},
      {OZK_PIPE_CONSTANT_CACHE_INVALIDATE, 0x40},
      {OZK_PIPE_VF_CACHE_INVALIDATE, 0x80},
      {OZK_PIPE_TEXTURE_CACHE_INVALIDATE, 0x100},
      {OZK_PIPE_INSTRUCTION_CACHE_INVALIDATE, 0x200},
      {OZK_PIPE_STALL_AT_SCOREBOARD, 0x400},
      {OZK_PIPE_DEPTH_STALL, 0x800},
      {OZK_PIPE_CS_STALL, 0x1000},
      {OZK_PIPE_UNTYPED_DATAPORT_CACHE_FLUSH, 0x2000},
      {OZK_PIPE_PSS_STALL_SYNC, 0},
      {OZK_PIPE_DEPTH_CACHE_FLUSH | OZK_PIPE_CS_STALL | OZK_PIPE_PSS_STALL_SYNC, 0x1001},
   };
   for (const auto &c : cases)
      EXPECT_EQ(ozk_trace_flags_from_pipe_bits(c.pipe), c.trace) << std::hex << c.pipe;
}

} // namespace
