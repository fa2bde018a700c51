// Timing measurement in this process: the option parser on its own records, the interval
// decision, snapshot names, and the result ring (timestamp wrap, the overflow warning, logs the
// GPU has not finished) on a state whose output is a memory stream.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "korva/devinfo/korva_measure_internal.h"
#include "measure_test_recorder.h"

namespace {

using measure_test::cmdbuf;

TEST(MeasureOptions, ParsedValues)
{
  const struct {
    const char *text;
    uint32_t device_type;
    bool on;
    uint32_t flags, start, end, interval, batch_size, buffer_size;
    bool enabled, cpu;
  } cases[] = {
      {"", 0, true, 0x1, 0, 0, 1, 65536, 65536, true, false},
      {"rt", 0, true, 0x2, 0, 0, 1, 65536, 65536, true, false},
      {"shader,batch", 0, true, 0xc, 0, 0, 1, 65536, 65536, true, false},
      {"nonsense", 0, true, 0x1, 0, 0, 1, 65536, 65536, true, false},
      {"frame,interval=4", 0, true, 0x10, 0, 0, 4, 65536, 65536, true, false},
      {"start=5", 0, true, 0x1, 5, 0, 1, 65536, 65536, false, false},
      {"count=4,start=3", 0, true, 0x1, 3, 7, 1, 65536, 65536, false, false},
      {"count=5", 0, true, 0x1, 0, 5, 1, 65536, 65536, true, false},
      {"batch_size=2048,buffer_size=4096", 0, true, 0x1, 0, 0, 1, 2048, 4096, true, false},
      {"buffer_size=10", 0, true, 0x1, 0, 0, 1, 65536, 65536, true, false},
      {"buffer_size=2000000", 0, true, 0x1, 0, 0, 1, 65536, 1048576, true, false},
      {"draw,cpu", 0, true, 0x1, 0, 0, 1, 65536, 65536, true, true},
      {"nogl", 0, true, 0x1, 0, 0, 1, 65536, 65536, true, false},
      {"nogl", 1, false},
      {"interval=0", 0, false},
      {"batch_size=4194305", 0, false},
  };
  for (const auto &c : cases) {
    korva_measure_config config;
    const bool on = korva_measure_parse_options(&config, c.text, c.device_type);
    ASSERT_EQ(on, c.on) << c.text;
    EXPECT_EQ(config.control_fifo, -1) << c.text;
    EXPECT_EQ(config.output, stderr) << c.text;
    if (!on)
      continue;
    EXPECT_EQ(config.flags, c.flags) << c.text;
    EXPECT_EQ(config.start_frame, c.start) << c.text;
    EXPECT_EQ(config.end_frame, c.end) << c.text;
    EXPECT_EQ(config.event_interval, c.interval) << c.text;
    EXPECT_EQ(config.batch_size, c.batch_size) << c.text;
    EXPECT_EQ(config.buffer_size, c.buffer_size) << c.text;
    EXPECT_EQ(config.enabled, c.enabled) << c.text;
    EXPECT_EQ(config.cpu_header, c.cpu) << c.text;
  }
  // Values end at the next comma; the text is cut at 1023 characters.
  korva_measure_config config;
  ASSERT_TRUE(korva_measure_parse_options(&config, (std::string("interval=7,") + std::string(1100, 'x') + ",rt").c_str(), 0));
  EXPECT_EQ(config.event_interval, 7u);
  EXPECT_EQ(config.flags, KORVA_MEASURE_DRAW);
}

// Sets the process-wide granularity for the cases of one test.
struct granularity {
  uint32_t saved;
  explicit granularity(uint32_t flags) : saved(korva_measure_process_config()->flags)
  {
    korva_measure_process_config()->flags = flags;
  }
  ~granularity() { korva_measure_process_config()->flags = saved; }
};

TEST(MeasureInterval, Decision)
{
  const measure_test::shaders a = {1, 0, 0, 0, 2, 0, 0, 0}, b = {1, 0, 0, 0, 3, 0, 0, 0}, none = {},
                              kernel = {0, 0, 0, 0, 0, 9, 0, 0};
  struct step {
    measure_test::shaders s;
    uint32_t renderpass;
    bool starts;
  };
  const struct {
    const char *name;
    uint32_t flags;
    std::vector<step> steps; // each step is recorded when it starts an interval
  } cases[] = {
      {"draw", KORVA_MEASURE_DRAW, {{a, 1, true}, {a, 1, true}, {b, 1, true}}},
      {"batch", KORVA_MEASURE_BATCH, {{a, 1, true}, {b, 2, false}, {kernel, 0, false}}},
      {"frame", KORVA_MEASURE_FRAME, {{a, 1, true}, {b, 2, false}}},
      {"rt", KORVA_MEASURE_RENDERPASS, {{a, 1, true}, {b, 1, false}, {a, 2, true}, {kernel, 0, true}, {kernel, 0, false}, {a, 3, true}}},
      {"shader", KORVA_MEASURE_SHADER, {{a, 1, true}, {a, 2, false}, {b, 2, true}, {none, 2, true}, {kernel, 2, true}, {kernel, 3, false}}},
  };
  for (const auto &c : cases) {
    granularity g(c.flags);
    cmdbuf cb;
    cb.begin(0, 0, 0);
    for (size_t i = 0; i < c.steps.size(); i++) {
      const step &st = c.steps[i];
      cb.log.renderpass = st.renderpass;
      const auto &s = st.s;
      const bool starts = korva_measure_state_changed(&cb.log, s.vs, s.tcs, s.tes, s.gs, s.fs, s.cs, s.ms, s.ts);
      EXPECT_EQ(starts, st.starts) << c.name << " step " << i;
      cb.event(s.cs ? KORVA_SNAPSHOT_COMPUTE : KORVA_SNAPSHOT_DRAW, 1, s);
    }
    // With the interval closed (an even count) anything starts a new one.
    cb.close();
    EXPECT_TRUE(korva_measure_state_changed(&cb.log, a.vs, 0, 0, 0, a.fs, 0, 0, 0)) << c.name;
  }
}

TEST(MeasureSnapshot, Names)
{
  const struct {
    uint32_t type;
    const char *name;
  } cases[] = {{0, "undefined"}, {1, "blit"}, {6, "compute"}, {8, "draw"}, {9, "fast stencil clear"},
               {14, "hiz + stencil clear"}, {18, "slow color clear"}, {19, "linear surface clear"},
               {21, "slow depth/stencil clear"}, {23, "secondary command buffer"}, {24, "end"}, {25, "undefined"}};
  for (const auto &c : cases)
    EXPECT_STREQ(korva_measure_snapshot_name(c.type), c.name) << c.type;
}

// A measure state of its own, printing to a memory stream.
struct Ring : ::testing::Test {
  korva_measure_config config;
  korva_measure_state state;
  korva_device_info info;
  char *text = nullptr;
  size_t len = 0;
  std::vector<ozk_measure_log *> released;
  static Ring *current;

  void SetUp() override
  {
    ASSERT_TRUE(korva_measure_parse_options(&config, "draw", 0));
    config.output = open_memstream(&text, &len);
    memset(&state, 0, sizeof(state));
    korva_measure_setup(&state);
    state.config = &config;
    state.ring = measure_test::make_ring(config.buffer_size);
    current = this;
    state.release = [](ozk_measure_log *log) { current->released.push_back(log); };
    memset(&info, 0, sizeof(info));
    info.timestamp_frequency = 12500000;
  }
  void TearDown() override
  {
    fclose(config.output);
    free(text);
    free(state.ring);
    mtx_destroy(&state.mutex);
  }
  void resize(uint32_t buffer_size)
  {
    free(state.ring);
    config.buffer_size = buffer_size;
    state.ring = measure_test::make_ring(buffer_size);
  }
  // A log of n draw intervals with the timestamps given (two per interval).
  void fill(cmdbuf *cb, uint32_t frame, const std::vector<uint64_t> &ts)
  {
    cb->begin(frame, 7, 4096);
    for (size_t i = 0; i + 1 < ts.size(); i += 2) {
      cb->snapshot(KORVA_SNAPSHOT_DRAW, 3, {0x10, 0, 0, 0, 0x20, 0, 0, 0});
      cb->open_events = 2;
      cb->close();
    }
    for (size_t i = 0; i < ts.size(); i++)
      cb->timestamps[i] = ts[i];
  }
  void queue(cmdbuf *cb)
  {
    mtx_lock(&state.mutex);
    korva_measure_list_append(&state.queued, &cb->log.link);
    mtx_unlock(&state.mutex);
  }
  std::string output()
  {
    fflush(config.output);
    return std::string(text, len);
  }
};
Ring *Ring::current;

std::string line(const char *start, const char *end, const char *idle_us, const char *time_us, uint32_t index = 0)
{
  return std::string(start) + "," + end + ",2,7,4096,0," + std::to_string(index) +
         ",2,draw,3,0x10,0x0,0x0,0x0,0x20,0x0,0x0,0x0," + idle_us + "," + time_us + "\n";
}

// Durations and idle times across the 36-bit wrap; the first interval has no idle time.
TEST_F(Ring, TimestampsWrapAt36Bits)
{
  cmdbuf cb;
  const uint64_t top = UINT64_C(1) << 36;
  fill(&cb, 2, {top - 100, 50, 70, 95, top - 10, 10});
  queue(&cb);
  korva_measure_collect_results(&state, &info);
  // 150 ticks of 80 ns across the wrap; 20 ticks idle; a start read as 2^36 - 105 ticks after
  // the previous end, and 20 ticks across the wrap again.
  EXPECT_EQ(output(), line("68719476636", "50", "0.000", "12.000", 0) + line("70", "95", "1.600", "2.000", 1) +
                          line("68719476726", "10", "5497558130.480", "1.600", 2));
  EXPECT_EQ(released, (std::vector<ozk_measure_log *>{&cb.log}));
  EXPECT_EQ(cb.log.index, 0u);
  EXPECT_EQ(cb.log.frame, 0u);
}

// Nanoseconds are floor(ticks x 10^9 / frequency) computed exactly.
TEST_F(Ring, ConversionIsExact)
{
  const struct {
    uint64_t frequency;
    uint64_t ticks;
    const char *time_us;
  } cases[] = {
      {12000000, (UINT64_C(1) << 36) - 2, "5726623061.166"}, // 5726623061166.66 ns
      {19200000, 3, "0.156"},                                // 156.25 ns
      {1000000000, 999, "0.999"},
      {0, 100, "0.000"}, // an unknown frequency prints 0
  };
  for (const auto &c : cases) {
    info.timestamp_frequency = c.frequency;
    cmdbuf cb;
    fill(&cb, 2, {1, 1 + c.ticks});
    queue(&cb);
    korva_measure_collect_results(&state, &info);
    const std::string out = output();
    const std::string last_line = out.substr(out.rfind(',', out.size() - 2) + 1);
    EXPECT_EQ(last_line, std::string(c.time_us) + "\n") << c.frequency;
  }
}

// A log whose last timestamp the GPU has not written waits, and so do the logs after it.
TEST_F(Ring, UnfinishedLogsWait)
{
  cmdbuf first, second;
  fill(&first, 2, {100, 200, 300, 0});
  fill(&second, 2, {500, 600});
  queue(&first);
  queue(&second);
  korva_measure_collect_results(&state, &info);
  EXPECT_EQ(output(), "");
  EXPECT_TRUE(released.empty());
  first.timestamps[3] = 400;
  korva_measure_collect_results(&state, &info);
  EXPECT_EQ(released, (std::vector<ozk_measure_log *>{&first.log, &second.log}));
  const std::string out = output();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  EXPECT_EQ(state.queued.next, &state.queued);
}

// A full ring keeps what it holds, drops the rest of the log and warns once in the process.
TEST_F(Ring, OverflowWarnsOnceAndKeepsBufferedData)
{
  resize(4); // three entries
  const std::string warning =
      "WARNING: Buffered data exceeds KORVA_MEASURE limit: 4. Data has been dropped. Increase setting with "
      "KORVA_MEASURE=buffer_size={count}\n";
  cmdbuf cb;
  fill(&cb, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  mtx_lock(&state.mutex);
  korva_measure_push_results(&state, &cb.log);
  mtx_unlock(&state.mutex);
  EXPECT_EQ(output(), warning);
  korva_measure_collect_results(&state, &info);
  EXPECT_EQ(output(), warning + line("10", "20", "0.000", "0.800", 0) + line("30", "40", "0.800", "0.800", 1) +
                          line("50", "60", "0.800", "0.800", 2));

  fill(&cb, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  mtx_lock(&state.mutex);
  korva_measure_push_results(&state, &cb.log);
  mtx_unlock(&state.mutex);
  const std::string after = output();
  EXPECT_EQ(after.find(warning, warning.size()), std::string::npos) << "warned twice";
}

// An interval that was opened and never closed has no end and is left out.
TEST_F(Ring, UnpairedSnapshotIsIgnored)
{
  cmdbuf cb;
  fill(&cb, 2, {10, 20});
  cb.snapshot(KORVA_SNAPSHOT_DRAW, 1, {});
  cb.timestamps[2] = 30;
  queue(&cb);
  korva_measure_collect_results(&state, &info);
  EXPECT_EQ(output(), line("10", "20", "0.000", "0.800"));
}

// A secondary's intervals replace its execution snapshot, with the primary's batch number and
// the render pass it was executed in.
TEST_F(Ring, SecondaryReplacesItsExecution)
{
  cmdbuf primary, secondary;
  secondary.begin(2, 0, 4096);
  secondary.snapshot(KORVA_SNAPSHOT_DRAW, 5, {0x30, 0, 0, 0, 0x40, 0, 0, 0});
  secondary.open_events = 1;
  secondary.close();
  primary.begin(2, 9, 8192);
  primary.log.renderpass = 55;
  primary.execute_secondary(&secondary);
  primary.log.renderpass = 0;
  uint64_t t = 1000;
  auto clock = [&t] { return t += 100; };
  primary.run_gpu(clock);
  queue(&primary);
  korva_measure_collect_results(&state, &info);
  EXPECT_EQ(output(), "1200,1300,2,9,0,55,0,1,draw,5,0x30,0x0,0x0,0x0,0x40,0x0,0x0,0x0,0.000,8.000\n");
}

TEST_F(Ring, WithoutRingNothingIsKept)
{
  free(state.ring);
  state.ring = nullptr;
  cmdbuf cb;
  fill(&cb, 2, {10, 20});
  queue(&cb);
  korva_measure_collect_results(&state, &info);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(released.size(), 1u);
}

} // namespace
