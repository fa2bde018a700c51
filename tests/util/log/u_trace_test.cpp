// Trace logs and the collector, driven through the test driver's callbacks.
//
// ZORN_GPU_TRACES is not set in this process, so the collector prints nothing by itself; tests
// of the processing hand it a recording printer (or one of the real printers on a memory
// stream) after set-up. What the environment selects is tested through u_trace_probe.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "u_trace_test_driver.h"
#include "util/log/u_trace.h"

namespace {

using u_trace_test::cmdbuf;
using u_trace_test::device;

const u_tracepoint tp_plain = {"plain", 0, 0, 0, 0, U_TRACE_NEST_NONE, nullptr, nullptr};
const u_tracepoint tp_sized = {"sized", 13, 0, 1, 1, U_TRACE_NEST_NONE, nullptr, nullptr};
const u_tracepoint tp_indirect = {"indirect", 8, 4, 2, 2, U_TRACE_NEST_NONE, nullptr, nullptr};

// What the recording printer saw, as one line per call.
std::vector<std::string> calls;
struct seen_event {
  std::string name;
  uint64_t ts;
  int64_t delta;
  uint32_t indirect_word; // the first four bytes of the indirect data
  bool has_indirect;
};
std::vector<seen_event> events;

void rec(u_trace_collector *c, const char *what)
{
  calls.push_back(std::string(what) + " f" + std::to_string(c->frame) + " b" + std::to_string(c->batch));
}

const u_trace_printer recorder = {
    [](u_trace_collector *c) { rec(c, "start_output"); },
    [](u_trace_collector *c) { rec(c, "end_output"); },
    [](u_trace_collector *c) { rec(c, "start_frame"); },
    [](u_trace_collector *c) { rec(c, "end_frame"); },
    [](u_trace_collector *c) { rec(c, "start_batch"); },
    [](u_trace_collector *c) { rec(c, "end_batch"); },
    [](u_trace_collector *c, const u_trace_event *e, uint64_t ts, int64_t delta, const void *indirect) {
      rec(c, e->tp->name);
      uint32_t word = 0;
      if (indirect)
        memcpy(&word, indirect, 4);
      events.push_back({e->tp->name, ts, delta, word, indirect != nullptr});
    },
};

// A device with its collector set up and one command buffer, printing to the recorder.
struct TraceFixture : ::testing::Test {
  device dev;
  cmdbuf cb;
  FILE *sink = nullptr;

  void SetUp() override
  {
    calls.clear();
    events.clear();
    u_trace_test::setup(&dev);
    u_trace_test::cmdbuf_init(&cb, &dev);
  }

  void print_to_recorder()
  {
    sink = tmpfile();
    dev.collector.output = sink;
    dev.collector.printer = &recorder;
  }

  void TearDown() override
  {
    finish();
    if (sink)
      fclose(sink);
  }

  void finish()
  {
    if (dev.collector.create_buffer) {
      u_trace_teardown(&cb.log);
      u_trace_context_teardown(&dev.collector);
      dev.collector.create_buffer = nullptr;
    }
  }

  void *add(const u_tracepoint *tp, uint32_t extra = 0) { return u_trace_append_event(&cb.log, nullptr, tp, extra, 0, nullptr, nullptr); }

  u_trace_event *event_at(const u_trace_log *log, uint32_t i) { return *util_growarray_element<u_trace_event *>(&log->events, i); }

  void submit(std::initializer_list<uint64_t> clock, int32_t frame, void *flush_data = nullptr, bool free_fd = false)
  {
    dev.clock.assign(clock);
    u_trace_test::execute(&cb.cs);
    u_trace_hand_off(&cb.log, flush_data, frame, free_fd);
  }
};

TEST_F(TraceFixture, EventsTakeConsecutiveTimestampSlotsAndRoundTheirPayload)
{
  EXPECT_FALSE(u_trace_log_has_events(&cb.log));
  ASSERT_NE(add(&tp_plain), nullptr);
  ASSERT_NE(add(&tp_sized, 4), nullptr);
  ASSERT_NE(add(&tp_sized, 3), nullptr);
  EXPECT_TRUE(u_trace_log_has_events(&cb.log));
  ASSERT_EQ(u_trace_log_event_count(&cb.log), 3u);

  const struct {
    uint32_t payload_size, ts_offset;
  } expected[] = {{0, 0}, {24, 8}, {16, 16}};
  for (uint32_t i = 0; i < 3; i++) {
    u_trace_event *e = event_at(&cb.log, i);
    EXPECT_EQ(e->payload_size, expected[i].payload_size) << i;
    EXPECT_EQ(e->ts_buffer, 0) << i;
    EXPECT_EQ(e->ts_offset, expected[i].ts_offset) << i;
    EXPECT_EQ(e->indirect_buffer, -1) << i;
    EXPECT_EQ((uintptr_t)u_trace_event_payload(e) % 8, 0u) << i;
  }
  EXPECT_EQ(dev.record_flags, (std::vector<uint32_t>{0, 1, 1}));
  // One buffer of 4096 timestamps.
  EXPECT_EQ(dev.buffer_sizes, (std::vector<uint64_t>{8 * 4096}));
}

TEST_F(TraceFixture, ANewBufferStartsAfter4096Timestamps)
{
  for (int i = 0; i < 4097; i++)
    ASSERT_NE(add(&tp_plain), nullptr);
  u_trace_event *last = event_at(&cb.log, 4096);
  EXPECT_EQ(last->ts_buffer, 1);
  EXPECT_EQ(last->ts_offset, 0u);
  EXPECT_EQ(event_at(&cb.log, 4095)->ts_offset, 4095u * 8);
  EXPECT_EQ(dev.buffer_sizes.size(), 2u);
}

TEST_F(TraceFixture, AnEventWithoutTimestampWriteSharesThePreviousOne)
{
  // The first event has nothing to share and keeps its own (unwritten) slot.
  dev.record_emits = {false, true, false, false};
  for (int i = 0; i < 4; i++)
    add(&tp_plain);
  const uint32_t offsets[] = {0, 8, 8, 8};
  for (uint32_t i = 0; i < 4; i++)
    EXPECT_EQ(event_at(&cb.log, i)->ts_offset, offsets[i]) << i;
  EXPECT_EQ(cb.log.last_ts.offset, 8u);
}

TEST_F(TraceFixture, ProcessingReadsEachSlotOnceAndKeepsWholeDeltas)
{
  print_to_recorder();
  int fd = 0;
  dev.record_emits = {true, false, true, true, true};
  for (int i = 0; i < 5; i++)
    add(&tp_plain);
  // 0 ticks: never written. 1 GHz, so ticks are nanoseconds.
  submit({100, 150, 0, 5000000150}, 3, &fd, true);
  u_trace_context_flush_pending(&dev.collector, true);
  finish();

  const struct {
    uint64_t ts;
    int64_t delta;
  } expected[] = {{100, 0}, {100, 0}, {150, 50}, {150, 0}, {5000000150, 5000000000}};
  ASSERT_EQ(events.size(), 5u);
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(events[i].ts, expected[i].ts) << i;
    EXPECT_EQ(events[i].delta, expected[i].delta) << i;
  }
  // The shared slot is read once; the first read (offset 0) waits for the submission.
  EXPECT_EQ(dev.read_flags.size(), 4u);
  EXPECT_EQ(dev.waits, (std::vector<void *>{&fd}));
  EXPECT_EQ(dev.deleted_flush_data, (std::vector<void *>{&fd}));
  EXPECT_EQ(dev.buffers_live, 0);
}

TEST_F(TraceFixture, TimestampsConvertWithTheDeviceFrequency)
{
  print_to_recorder();
  dev.frequency = 12500000; // 80 ns per tick
  add(&tp_plain);
  add(&tp_plain);
  submit({10, 0x0fffffffffull}, -1);
  u_trace_context_flush_pending(&dev.collector, false);
  finish();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].ts, 800u);
  EXPECT_EQ(events[1].ts, 0x0fffffffffull * 80);
  EXPECT_EQ(events[1].delta, (int64_t)(0x0fffffffffull * 80 - 800));
}

// The printer calls for a series of chunks, each given by its frame number, its end-of-frame
// mark (set by the flush that queues it) and its number of events.
TEST_F(TraceFixture, FrameAndBatchBookkeeping)
{
  struct chunk {
    int32_t frame;
    bool flush_eof; // flush after this chunk, with this end-of-frame flag
    bool flush;
  };
  const struct {
    const char *name;
    std::vector<chunk> chunks;
    std::vector<std::string> expected;
  } cases[] = {
      {"two batches, end of frame",
       {{0, false, false}, {0, true, true}},
       {"start_frame f0 b0", "start_batch f0 b0", "plain f0 b0", "end_batch f0 b0", "start_batch f0 b1",
        "plain f0 b1", "end_batch f0 b1", "end_frame f0 b2", "end_output f1 b2"}},
      {"frame change closes the frame",
       {{0, false, true}, {2, false, true}},
       {"start_frame f0 b0", "start_batch f0 b0", "plain f0 b0", "end_batch f0 b0", "end_frame f0 b1",
        "start_frame f2 b0", "start_batch f2 b0", "plain f2 b0", "end_batch f2 b0", "end_frame f2 b1",
        "end_output f2 b1"}},
      // A first chunk of another frame than the collector's opens that frame: there is no
      // frame to end before it.
      {"first chunk of frame 7",
       {{7, true, true}, {-1, false, true}},
       {"start_frame f7 b0", "start_batch f7 b0", "plain f7 b0", "end_batch f7 b0", "end_frame f7 b1",
        "start_frame f8 b0", "start_batch f8 b0", "plain f8 b0", "end_batch f8 b0", "end_frame f8 b1",
        "end_output f8 b1"}},
      // After an end-of-frame chunk the frame is closed; teardown does not close it again.
      {"teardown after the end of frame",
       {{-1, true, true}},
       {"start_frame f0 b0", "start_batch f0 b0", "plain f0 b0", "end_batch f0 b0", "end_frame f0 b1",
        "end_output f1 b1"}},
  };
  for (const auto &c : cases) {
    calls.clear();
    device d;
    u_trace_test::setup(&d);
    FILE *f = tmpfile();
    d.collector.output = f;
    d.collector.printer = &recorder;
    cmdbuf b;
    u_trace_test::cmdbuf_init(&b, &d);
    for (const chunk &ch : c.chunks) {
      u_trace_append_event(&b.log, nullptr, &tp_plain, 0, 0, nullptr, nullptr);
      d.clock = {10};
      u_trace_test::execute(&b.cs);
      u_trace_hand_off(&b.log, nullptr, ch.frame, false);
      if (ch.flush)
        u_trace_context_flush_pending(&d.collector, ch.flush_eof);
    }
    u_trace_teardown(&b.log);
    u_trace_context_teardown(&d.collector);
    fclose(f);
    EXPECT_EQ(calls, c.expected) << c.name;
    EXPECT_EQ(d.buffers_live, 0) << c.name;
  }
}

TEST_F(TraceFixture, HandOffMovesTheLogAndLeavesItUsable)
{
  int fd_kept = 0, fd_freed = 0;
  add(&tp_plain);
  add(&tp_plain);
  u_trace_hand_off(&cb.log, &fd_kept, 0, false);
  EXPECT_FALSE(u_trace_log_has_events(&cb.log));
  EXPECT_EQ(cb.log.payload_alloc, nullptr);
  EXPECT_EQ(cb.log.ts_buffers.size, 0u);
  EXPECT_EQ(cb.log.last_ts.buffer, -1);

  add(&tp_plain);
  u_trace_hand_off(&cb.log, &fd_freed, 0, true);
  ASSERT_EQ(util_growarray_count<u_trace_flush_chunk *>(&dev.collector.pending), 2u);
  auto *first = *util_growarray_element<u_trace_flush_chunk *>(&dev.collector.pending, 0);
  EXPECT_EQ(u_trace_log_event_count(&first->content), 2u);
  EXPECT_EQ(first->flush_data, &fd_kept);
  EXPECT_EQ(dev.buffers_live, 2);

  // Chunks never flushed are released by teardown, their flush data with them when so asked.
  finish();
  EXPECT_EQ(dev.deleted_flush_data, (std::vector<void *>{&fd_freed}));
  EXPECT_EQ(dev.buffers_live, 0);
}

TEST_F(TraceFixture, TeardownWaitsForTheWorkerBeforeEndingTheOutput)
{
  print_to_recorder();
  for (int chunk = 0; chunk < 50; chunk++) {
    for (int i = 0; i < 20; i++)
      add(&tp_plain);
    submit({}, -1);
    u_trace_context_flush_pending(&dev.collector, false);
  }
  finish();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(events.size(), 1000u);
  EXPECT_EQ(calls.back(), "end_output f0 b50");
  EXPECT_EQ(calls[calls.size() - 2], "end_frame f0 b50");
}

TEST_F(TraceFixture, IndirectDataIsCapturedOnlyWhenAskedAndWhenItFits)
{
  device d;
  u_trace_test::setup(&d, 8);
  FILE *f = tmpfile();
  d.collector.output = f;
  d.collector.printer = &recorder;
  d.collector.enabled_flags |= U_TRACE_FLAG_INDIRECTS;
  cmdbuf b;
  u_trace_test::cmdbuf_init(&b, &d);

  u_trace_test::buffer *src = u_trace_test::make_buffer(64);
  const uint32_t words[] = {0x11111111, 0x22222222, 0x33333333};
  memcpy(src->map, words, sizeof(words));
  const u_trace_indirect_item first = {src, 0}, two[] = {{src, 4}, {src, 8}}, three[] = {{src, 0}, {src, 4}, {src, 8}};
  const uint8_t four[] = {4, 4, 4};
  u_trace_append_event(&b.log, nullptr, &tp_indirect, 0, 1, &first, four);
  u_trace_append_event(&b.log, nullptr, &tp_indirect, 0, 2, two, four);
  // Twelve bytes do not fit the eight-byte slot: not captured, the printer gets zeros.
  u_trace_append_event(&b.log, nullptr, &tp_indirect, 0, 3, three, four);
  u_trace_append_event(&b.log, nullptr, &tp_indirect, 0, 0, nullptr, nullptr);
  EXPECT_EQ(d.captures, 3);
  EXPECT_EQ(event_at(&b.log, 1)->indirect_offset, 8u);
  EXPECT_EQ(event_at(&b.log, 2)->indirect_buffer, -1);
  EXPECT_EQ(d.buffer_sizes.back(), 8u * 4096);

  // The data is copied when the GPU runs the command buffer, not at recording.
  memcpy(src->map, &words[2], 4);
  d.clock = {1, 2, 3, 4};
  u_trace_test::execute(&b.cs);
  u_trace_hand_off(&b.log, nullptr, 0, false);
  u_trace_context_flush_pending(&d.collector, false);
  u_trace_teardown(&b.log);
  u_trace_context_teardown(&d.collector);
  fclose(f);
  u_trace_test::free_buffer(src);

  const uint32_t expected[] = {0x33333333, 0x22222222, 0, 0};
  ASSERT_EQ(events.size(), 4u);
  for (int i = 0; i < 4; i++) {
    EXPECT_TRUE(events[i].has_indirect) << i;
    EXPECT_EQ(events[i].indirect_word, expected[i]) << i;
  }
  EXPECT_EQ(d.out_of_bounds, 0);
  EXPECT_EQ(d.buffers_live, 0);
}

// The driver asks for no capture (maximum size 0); tracepoints that print indirect data still
// get a zeroed record of their size.
TEST_F(TraceFixture, WithoutCaptureIndirectPrintersGetZeros)
{
  print_to_recorder();
  dev.collector.enabled_flags |= U_TRACE_FLAG_INDIRECTS;
  u_trace_test::buffer *src = u_trace_test::make_buffer(8);
  const u_trace_indirect_item item = {src, 0};
  const uint8_t size = 4;
  u_trace_append_event(&cb.log, nullptr, &tp_indirect, 0, 1, &item, &size);
  u_trace_append_event(&cb.log, nullptr, &tp_plain, 0, 1, &item, &size);
  EXPECT_EQ(dev.captures, 0);
  submit({5, 6}, 0);
  u_trace_context_flush_pending(&dev.collector, false);
  finish();
  u_trace_test::free_buffer(src);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].has_indirect);
  EXPECT_EQ(events[0].indirect_word, 0u);
  EXPECT_FALSE(events[1].has_indirect);
}

TEST_F(TraceFixture, CopyRangeCopiesEventsWithTheirTimestamps)
{
  print_to_recorder();
  cmdbuf secondary;
  u_trace_test::cmdbuf_init(&secondary, &dev);
  for (int i = 0; i < 4; i++) {
    auto *p = (uint8_t *)u_trace_append_event(&secondary.log, nullptr, &tp_sized, 0, 0, nullptr, nullptr);
    memset(p, 0xa0 + i, 13);
  }
  dev.clock = {10, 20, 30, 40};
  u_trace_test::execute(&secondary.cs);

  // Empty ranges append nothing.
  u_trace_copy_range(&secondary.log, 2, &secondary.log, 2, &cb.log, &cb.cs, u_trace_test::copy_buffer);
  u_trace_copy_range(&secondary.log, 3, &secondary.log, 1, &cb.log, &cb.cs, u_trace_test::copy_buffer);
  EXPECT_FALSE(u_trace_log_has_events(&cb.log));
  EXPECT_EQ(dev.copies, 0);

  add(&tp_plain); // the primary's own first event, slot 0
  u_trace_copy_range(&secondary.log, 1, &secondary.log, 3, &cb.log, &cb.cs, u_trace_test::copy_buffer);
  // An end past the log's events stops at its last one.
  u_trace_copy_range(&secondary.log, 3, &secondary.log, 9, &cb.log, &cb.cs, u_trace_test::copy_buffer);
  ASSERT_EQ(u_trace_log_event_count(&cb.log), 4u);
  EXPECT_EQ(dev.copies, 2);
  u_trace_event *copied = event_at(&cb.log, 1);
  EXPECT_EQ(((uint8_t *)u_trace_event_payload(copied))[0], 0xa1);
  EXPECT_EQ(copied->payload_size, 16u);

  submit({5}, -1);
  u_trace_context_flush_pending(&dev.collector, false);
  u_trace_teardown(&secondary.log);
  finish();
  ASSERT_EQ(events.size(), 4u);
  const uint64_t expected[] = {5, 20, 30, 40};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(events[i].ts, expected[i]) << i;
  EXPECT_EQ(dev.out_of_bounds, 0);
  EXPECT_EQ(dev.buffers_live, 0);
}

TEST_F(TraceFixture, AnEventWhoseBufferCannotBeCreatedIsNotRecorded)
{
  dev.fail_create_after = 1;
  for (int i = 0; i < 4096; i++)
    ASSERT_NE(add(&tp_plain), nullptr);
  EXPECT_EQ(add(&tp_plain), nullptr);
  EXPECT_EQ(u_trace_log_event_count(&cb.log), 4096u);
  dev.fail_create_after = -1;
  EXPECT_NE(add(&tp_plain), nullptr);
  EXPECT_EQ(u_trace_log_event_count(&cb.log), 4097u);
}

// The text printer's nesting: marks open and close levels, and a close at depth 0 stays at 0.
TEST_F(TraceFixture, TextNestingNeverGoesBelowZero)
{
  char *text = nullptr;
  size_t len = 0;
  sink = open_memstream(&text, &len);
  dev.collector.output = sink;
  dev.collector.printer = &u_trace_printer_text;
  const u_tracepoint open = {"open", 0, 0, 0, 0, U_TRACE_NEST_OPEN, nullptr, nullptr};
  const u_tracepoint close = {"close", 0, 0, 0, 0, U_TRACE_NEST_CLOSE, nullptr, nullptr};
  const u_tracepoint *order[] = {&close, &open, &open, &tp_plain, &close, &close, &close, &tp_plain};
  for (const u_tracepoint *tp : order)
    add(tp);
  submit({1, 2, 3, 4, 5, 6, 7, 8}, 0);
  u_trace_context_flush_pending(&dev.collector, true);
  finish();
  fclose(sink);
  sink = nullptr;
  EXPECT_EQ(std::string(text, len),
            "+----- NS -----+ +-- \xce\x94 --+  +----- MSG -----\n"
            "0000000000000001        +0: close \n"
            "0000000000000002        +1: open \n"
            "0000000000000003        +1:    open \n"
            "0000000000000004        +1:       plain \n"
            "0000000000000005        +1:    close \n"
            "0000000000000006        +1: close \n"
            "0000000000000007        +1: close \n"
            "0000000000000008        +1: plain \n"
            "ELAPSED: 7 ns\n"
            "END OF FRAME 0\n");
  free(text);
}

TEST(TraceFlags, FlagTableNamesAndCombinations)
{
  const struct {
    const char *text;
    uint64_t flags;
  } cases[] = {
      {"print", 0x1},
      {"print_csv", 0x41},
      {"print_json", 0x3},
      {"print_csv,print_json", 0x43},
      {"markers", 0x10},
      {"indirects,print", 0x21},
  };
  for (const auto &c : cases)
    EXPECT_EQ(debug_parse_flags_option("ZORN_GPU_TRACES", c.text, u_trace_flag_table, 0), c.flags) << c.text;
}

} // namespace
