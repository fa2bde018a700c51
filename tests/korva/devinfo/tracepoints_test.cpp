// GPU tracepoints and the trace data source: the category table, the descriptors, the emitters
// and their payloads, the hand-written printers, and the data source's identifiers and locked
// hand-over, driven through the utility library's test driver (CPU buffers, scripted clock).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "../../util/log/u_trace_test_driver.h"
#include "korva/devinfo/korva_tracepoints.h"

namespace {

using u_trace_test::cmdbuf;

// Runs one printer against an in-memory stream and returns what it wrote. The indirect argument
// stays null for printers whose tracepoint captures nothing, and for checking what a printer does
// without captured data.
std::string print_with(u_trace_payload_print_fn fn, const void *payload, const void *indirect = nullptr)
{
  char *text = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&text, &len);
  fn(f, payload, indirect);
  // open_memstream settles text and len only on a flush or close, so the string may be built only
  // after this call. The buffer outlives the stream and has to be freed separately.
  fclose(f);
  std::string out(text, len);
  free(text);
  return out;
}

TEST(TracepointCategories, DefaultAndChanges)
{
  // Each list edits the default mask, which has bits 0 to 31 set. A minus clears a category and a
  // bare or plus-signed name sets it, so "barrier,stall" adds bits 32 and 33 and gives
  // 0x3ffffffff. "-all" empties the mask first, leaving just the names after it.
  const struct {
    const char *text; // null: unset
    uint64_t mask;
  } cases[] = {
      {nullptr, 0x00000000ffffffffull},
      {"-draw", 0x00000000ffffffffull & ~(1ull << 18)},
      {"barrier,stall", 0x00000003ffffffffull},
      {"-all,blorp,compute", (1ull << 9) | (1ull << 19)},
      {"-all,frame,rays,+stall", (1ull << 0) | (1ull << 31) | (1ull << 33)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(util_parse_enable_list(c.text, KORVA_GPU_TRACEPOINT_DEFAULT, korva_gpu_tracepoint_names), c.mask)
        << (c.text ? c.text : "(unset)");
  EXPECT_EQ(KORVA_GPU_TRACEPOINT_BLORP, 1ull << 9);
  EXPECT_EQ(KORVA_GPU_TRACEPOINT_STALL, 1ull << 33);
  // The name array ends at an entry with a null name, so a new category has to go in ahead of that
  // entry and raise the count below.
  size_t n = 0;
  while (korva_gpu_tracepoint_names[n].name)
    n++;
  EXPECT_EQ(n, 34u);
}

TEST(TracepointTable, Descriptors)
{
  ASSERT_EQ(KORVA_TP_COUNT, 27);
  // A sample of the table. The size column holds the numbers for four-byte pointers, while the
  // other columns hold for any build.
  const struct {
    korva_tp_index index;
    const char *name;
    uint16_t size_i386;
    uint16_t indirect;
    uint16_t ts_flags;
    bool printers;
  } cases[] = {
      {KORVA_TP_BEGIN_CMD_BUFFER, "korva_begin_cmd_buffer", 0, 0, 0, false},
      {KORVA_TP_END_CMD_BUFFER, "korva_end_cmd_buffer", 16, 0, 0, true},
      {KORVA_TP_BEGIN_RENDER_PASS, "korva_begin_render_pass", 0, 0, 0, false},
      {KORVA_TP_END_BLORP, "korva_end_blorp", 32, 0, 1, true},
      {KORVA_TP_BEGIN_DRAW_INDEXED_INDIRECT_COUNT, "korva_begin_draw_indexed_indirect_count", 0, 0, 0, false},
      {KORVA_TP_END_DRAW, "korva_end_draw", 24, 0, 1, true},
      {KORVA_TP_END_DRAW_INDIRECT_BYTE_COUNT, "korva_end_draw_indirect_byte_count", 24, 0, 1, true},
      {KORVA_TP_END_DRAW_INDEXED_INDIRECT, "korva_end_draw_indexed_indirect", 24, 0, 1, true},
      {KORVA_TP_END_DRAW_INDIRECT_COUNT, "korva_end_draw_indirect_count", 16, 4, 1, true},
      {KORVA_TP_END_DRAW_INDEXED_INDIRECT_COUNT, "korva_end_draw_indexed_indirect_count", 16, 4, 1, true},
      {KORVA_TP_END_COMPUTE, "korva_end_compute", 24, 0, 2, true},
      {KORVA_TP_END_STALL, "korva_end_stall", 24, 0, 0, true},
  };
  for (const auto &c : cases) {
    const u_tracepoint &tp = korva_tracepoint_table[c.index];
    EXPECT_STREQ(tp.name, c.name);
    // Payload sizes depend on pointer width, since the stall payload carries four string pointers.
    // The numbers are therefore compared only where a pointer takes four bytes.
    if (sizeof(void *) == 4) {
      EXPECT_EQ(tp.payload_size, c.size_i386) << c.name;
    }
    EXPECT_EQ(tp.indirect_size, c.indirect) << c.name;
    EXPECT_EQ(tp.timestamp_flags, c.ts_flags) << c.name;
    EXPECT_EQ(tp.print_text != nullptr, c.printers) << c.name;
    EXPECT_EQ(tp.print_json != nullptr, c.printers) << c.name;
  }
  // Rules for the whole table: an entry's number equals its place in the array, so the table must
  // stay in the order of the index enumeration. The name prefix decides whether an entry may have
  // a payload and printers.
  for (int i = 0; i < KORVA_TP_COUNT; i++) {
    const u_tracepoint &tp = korva_tracepoint_table[i];
    EXPECT_EQ(tp.number, i);
    EXPECT_EQ(tp.nesting_mark, U_TRACE_NEST_NONE) << tp.name;
    EXPECT_EQ(strncmp(tp.name, "korva_", 6), 0) << tp.name;
    // Every begin has no payload; every end has its printers.
    EXPECT_EQ(strncmp(tp.name, "korva_begin_", 12) == 0, tp.print_text == nullptr) << tp.name;
    EXPECT_EQ(tp.payload_size == 0, tp.print_text == nullptr) << tp.name;
  }
}

// Gives each test a fresh driver device and one command buffer whose log records into that
// device's collector.
struct Emitters : ::testing::Test {
  u_trace_test::device dev;
  cmdbuf cb;

  void SetUp() override
  {
    u_trace_test::setup(&dev, 4);
    u_trace_test::cmdbuf_init(&cb, &dev);
  }
  void TearDown() override
  {
    // The log goes before the collector it records into. Live buffers are counted after both
    // teardowns, so one left behind by either shows up here.
    u_trace_teardown(&cb.log);
    u_trace_context_teardown(&dev.collector);
    EXPECT_EQ(dev.buffers_live, 0);
  }
  // The log stores pointers to events, hence the extra dereference. The event still belongs to the
  // log, and the index must be below the log's event count.
  u_trace_event *event(uint32_t i) { return *util_growarray_element<u_trace_event *>(&cb.log.events, i); }
};

TEST_F(Emitters, RecordOnlyWhenTheCollectorTraces)
{
  // Bits 0x1, 0x4 and 0x8 each make the emitters record; 0x2, 0x10 and 0x20 do not. 0x43 records
  // because it contains 0x1, although 0x2 is set too.
  const struct {
    uint32_t flags;
    bool records;
  } cases[] = {{0x0, false}, {0x1, true}, {0x2, false}, {0x4, true}, {0x8, true}, {0x10, false}, {0x20, false}, {0x43, true}};
  for (const auto &c : cases) {
    // The cases share one log that keeps growing, so each compares the growth and not the total:
    // one begin and one end make two events.
    const uint32_t before = u_trace_log_event_count(&cb.log);
    korva_tp_emit_begin_draw(&cb.log, c.flags);
    korva_tp_emit_end_draw(&cb.log, c.flags, 1, 2, 3);
    EXPECT_EQ(u_trace_log_event_count(&cb.log) - before, c.records ? 2u : 0u) << c.flags;
  }
}

TEST_F(Emitters, PayloadsHoldTheArguments)
{
  // The hash and the handle need more than 32 bits, so a payload field that cut them short would
  // fail the comparisons below.
  korva_tp_emit_end_compute(&cb.log, 1, 8, 4, 2, 0xfedcba9876543210ull);
  korva_tp_emit_end_cmd_buffer(&cb.log, 1, 0x123456789abcull, 2);
  // The stall emitter takes a function that converts the caller's flag bits. This one shifts left
  // by one, turning 0xff into 0x1fe, so raw flags stored by mistake would be noticed. Missing
  // reasons stay null in the payload; putting a word in their place is left to the printer.
  korva_tp_emit_end_stall(&cb.log, 1, 0xff, [](uint32_t bits) { return bits << 1; }, "why", nullptr, "also", nullptr);
  ASSERT_EQ(u_trace_log_event_count(&cb.log), 3u);

  auto *compute = (const korva_tp_payload_compute *)u_trace_event_payload(event(0));
  EXPECT_EQ(event(0)->tp, &korva_tracepoint_table[KORVA_TP_END_COMPUTE]);
  EXPECT_EQ(compute->group_x, 8u);
  EXPECT_EQ(compute->group_y, 4u);
  EXPECT_EQ(compute->group_z, 2u);
  EXPECT_EQ(compute->cs_hash, 0xfedcba9876543210ull);

  auto *cmd = (const korva_tp_payload_cmd_buffer *)u_trace_event_payload(event(1));
  EXPECT_EQ(cmd->cmd_buffer_handle, 0x123456789abcull);
  EXPECT_EQ(cmd->level, 2);

  auto *stall = (const korva_tp_payload_stall *)u_trace_event_payload(event(2));
  EXPECT_EQ(stall->flags, 0x1feu); // the conversion applied
  EXPECT_STREQ(stall->reason, "why");
  EXPECT_EQ(stall->reason1, nullptr);
  EXPECT_STREQ(stall->reason2, "also");
  EXPECT_EQ(stall->reason3, nullptr);
  // The driver notes the flags passed with each timestamp. They match the table's timestamp flags
  // for the three tracepoints in emission order: 2 for compute, 0 for the command buffer and 0 for
  // the stall.
  EXPECT_EQ(dev.record_flags, (std::vector<uint32_t>{2, 0, 0}));
}

// The indirect-count ends capture the draw count from GPU memory when the collector captures.
TEST_F(Emitters, IndirectCountEndsCaptureTheDrawCount)
{
  // Must be set before the emitters run: the captures are already counted when they return, ahead
  // of the command stream's execution.
  dev.collector.enabled_flags |= U_TRACE_FLAG_PRINT | U_TRACE_FLAG_INDIRECTS;
  u_trace_test::buffer *counts = u_trace_test::make_buffer(8);
  const uint32_t values[] = {17, 29};
  memcpy(counts->map, values, sizeof(values));
  // The first call reads at byte offset 4 and the second at 0, so the expected counts are 29 and
  // then 17. An emitter that ignored its offset would give the same count twice.
  korva_tp_emit_end_draw_indirect_count(&cb.log, 1, counts, 4, 0xa, 0xb);
  korva_tp_emit_end_draw_indexed_indirect_count(&cb.log, 1, counts, 0, 0xc, 0xd);
  EXPECT_EQ(dev.captures, 2);
  dev.clock = {1, 2};
  // The captured counts are read back only after the command stream has run.
  u_trace_test::execute(&cb.cs);

  const std::string texts[] = {"draw_count=29, vs_hash=0xa, fs_hash=0xb, \n",
                               "draw_count=17, vs_hash=0xc, fs_hash=0xd, \n"};
  for (uint32_t i = 0; i < 2; i++) {
    // An event does not point at its captured data. It holds an index into the log's list of
    // indirect buffers and an offset within that buffer; the four bytes read there match the
    // indirect size in the table.
    u_trace_event *e = event(i);
    const u_trace_buffer_slot *slot =
        util_growarray_element<u_trace_buffer_slot>(&cb.log.indirect_buffers, (uint32_t)e->indirect_buffer);
    const void *data = u_trace_test::get_data(&dev.collector, slot->buffer, e->indirect_offset, 4);
    EXPECT_EQ(print_with(e->tp->print_text, u_trace_event_payload(e), data), texts[i]);
  }
  // Without indirect data the count prints as 0.
  EXPECT_EQ(print_with(event(0)->tp->print_json, u_trace_event_payload(event(0))),
            "\"draw_count\": \"0\", \"vs_hash\": \"0xa\", \"fs_hash\": \"0xb\"");
  u_trace_test::free_buffer(counts);
}

TEST(TracepointPrinters, Stall)
{
  // Bit n of the flags selects the nth name, counting from 0, so 0x1001 (bits 0 and 12) prints
  // depth_flush and cs_stall. A null first reason prints as "unknown", while a null later one is
  // left out together with its separator: "r", "a", null, "c" becomes "r; a; c".
  const struct {
    uint32_t flags;
    const char *reasons[4];
    const char *text;
  } cases[] = {
      {0x1001, {"barrier", nullptr, nullptr, nullptr}, "+depth_flush+cs_stall : barrier"},
      {0x0, {nullptr, nullptr, nullptr, nullptr}, " : unknown"},
      {0x1ffff, {"r", "a", nullptr, "c"},
       "+depth_flush+dc_flush+hdc_flush+rt_flush+tile_flush+state_inval+const_inval+vf_inval+tex_inval"
       "+ic_inval+pb_stall+depth_stall+cs_stall+udp_flush+pss_stall+eop+ccs_flush : r; a; c"},
      {0x8000 | 0x40000, {nullptr, "x", "y", "z"}, "+eop : unknown; x; y; z"}, // bits above 16 print nothing
  };
  for (const auto &c : cases) {
    // Filled by position, so the payload must keep the flags first and the four reasons after them
    // in order.
    korva_tp_payload_stall p = {c.flags, c.reasons[0], c.reasons[1], c.reasons[2], c.reasons[3]};
    // Both printers produce the same description. The text form ends it with a newline; the JSON
    // form wraps it in a single member and adds no newline.
    EXPECT_EQ(print_with(korva_tp_print_stall_text, &p), std::string(c.text) + "\n");
    EXPECT_EQ(print_with(korva_tp_print_stall_json, &p), std::string("\"unstructured\": \"") + c.text + "\"");
  }
}

// Like the two lookups below, returns null for a value it does not know, which makes the printer
// fall back to the number.
const char *test_op_name(uint32_t op)
{
  return op == 0 ? "BLIT" : op == 1 ? "CCS_COLOR_CLEAR" : nullptr;
}
const char *test_pipeline_name(uint32_t pipeline)
{
  return pipeline == 0 ? "render" : pipeline == 1 ? "compute" : nullptr;
}
const char *test_format_name(uint32_t format)
{
  // One name carries the QSF_FORMAT_ prefix, which the printers drop. The other has no prefix and
  // is shorter than it, so cutting a fixed number of characters would fail here.
  return format == 199 ? "QSF_FORMAT_R8G8B8A8_UNORM" : format == 7 ? "SHORT" : nullptr;
}

TEST(TracepointPrinters, BlorpNamesThroughTheLookups)
{
  const korva_tp_payload_blorp blit = {0, 1920, 1080, 1, 0, 199, 7, 0};
  // Mixes both outcomes in one record: op 2 and format 500 have no name and print as numbers,
  // while pipeline 1 and format 199 are named.
  const korva_tp_payload_blorp unnamed = {2, 16, 8, 4, 1, 500, 199, 1};
  const korva_tp_name_lookups lookups = {test_op_name, test_pipeline_name, test_format_name};
  korva_tp_set_name_lookups(&lookups);
  EXPECT_EQ(print_with(korva_tp_print_blorp_text, &blit),
            "op=BLIT, width=1920, height=1080, samples=1, shader_pipe=render, dst_fmt=R8G8B8A8_UNORM, "
            "src_fmt=SHORT, predicated=0, \n");
  // Values without a name print as numbers.
  EXPECT_EQ(print_with(korva_tp_print_blorp_json, &unnamed),
            "\"op\": \"2\", \"width\": \"16\", \"height\": \"8\", \"samples\": \"4\", \"shader_pipe\": \"compute\", "
            "\"dst_fmt\": \"500\", \"src_fmt\": \"R8G8B8A8_UNORM\", \"predicated\": \"1\"");
  // The lookups are shared state that outlasts a test. Passing null removes them, so the same
  // payload now prints numbers, and later tests do not inherit these functions.
  korva_tp_set_name_lookups(nullptr);
  EXPECT_EQ(print_with(korva_tp_print_blorp_text, &blit),
            "op=0, width=1920, height=1080, samples=1, shader_pipe=0, dst_fmt=199, src_fmt=7, predicated=0, \n");
}

korva_device_info test_info()
{
  korva_device_info info;
  // Clears the whole record, padding included, because a test below compares complete records with
  // memcmp.
  memset(&info, 0, sizeof(info));
  info.timestamp_frequency = 12500000;
  info.ver = 8;
  return info;
}

TEST(TraceDataSource, ClockIds)
{
  const korva_device_info info = test_info();
  // The expected ids fit 64 + gpu_id % 64: 100 leaves 36 and gives 100 (0x64), and 191 leaves 63
  // and gives 127 (0x7f).
  const struct {
    uint32_t gpu_id, clock_id;
  } small[] = {{5, 0x45}, {0, 0x40}, {100, 0x64}, {191, 0x7f}};
  for (const auto &c : small) {
    korva_ds_device ds;
    korva_ds_device_setup(&ds, &info, 3, c.gpu_id, 1);
    EXPECT_EQ(ds.gpu_clock_id, c.clock_id) << c.gpu_id;
  }

  // From 192 on: a hash with bit 31 set, the same within a process, another in another process.
  korva_ds_device a, b;
  korva_ds_device_setup(&a, &info, 3, 200, 1);
  korva_ds_device_setup(&b, &info, 3, 200, 1);
  EXPECT_NE(a.gpu_clock_id & 0x80000000u, 0u);
  EXPECT_EQ(a.gpu_clock_id, b.gpu_clock_id);
  korva_ds_device_setup(&b, &info, 3, 201, 1);
  EXPECT_NE(a.gpu_clock_id, b.gpu_clock_id);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A forked child is a second process with the same inputs, so a differing id can only come from
  // the process itself. The child sends its id back through the pipe.
  pid_t pid = fork();
  if (pid == 0) {
    korva_ds_device child;
    korva_ds_device_setup(&child, &info, 3, 200, 1);
    ssize_t n = write(pipe_fds[1], &child.gpu_clock_id, 4);
    // _exit skips the exit handlers and the flushing of stdio buffers copied by the fork, so the
    // child does not repeat the parent's test output.
    _exit(n == 4 ? 0 : 1);
  }
  uint32_t child_id = 0;
  ASSERT_EQ(read(pipe_fds[0], &child_id, 4), 4);
  int status;
  waitpid(pid, &status, 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_NE(child_id & 0x80000000u, 0u);
  EXPECT_NE(child_id, a.gpu_clock_id);
}

TEST(TraceDataSource, DeviceRecordAndIdentifiers)
{
  const korva_device_info info = test_info();
  korva_ds_device ds;
  memset(&ds, 0xab, sizeof(ds)); // set-up clears what was there
  korva_ds_device_setup(&ds, &info, 9, 5, 1);
  EXPECT_EQ(ds.fd, 9);
  EXPECT_EQ(ds.api, 1u);
  EXPECT_EQ(ds.gpu_id, 5u);
  EXPECT_EQ(memcmp(&ds.info, &info, sizeof(info)), 0);
  // The 0xab fill would have left this word and the output pointer non-zero, so set-up must have
  // written both.
  EXPECT_EQ(ds.lock.word, 0u);
  EXPECT_EQ(ds.trace_context.output, nullptr);

  korva_ds_queue q0, q1;
  EXPECT_EQ(korva_ds_queue_setup(&ds, &q0, "%s%u", "render", 0u), &q0);
  korva_ds_queue_setup(&ds, &q1, "%s%u", "compute", 1u);
  EXPECT_STREQ(q0.name, "render0");
  EXPECT_STREQ(q1.name, "compute1");
  EXPECT_EQ(q0.device, &ds);
  // Identifiers come from one running counter. A queue takes twelve: its own, its stages' right
  // after it, and an end id at +11. With device id 100, q0 gets 101 and ends at 112, q1 gets 113,
  // and the next device gets 125.
  EXPECT_EQ(q0.queue_id, ds.device_id + 1);
  for (uint32_t i = 0; i < KORVA_DS_STAGE_COUNT; i++)
    EXPECT_EQ(q0.stages[i].id, q0.queue_id + 1 + i);
  EXPECT_EQ(q0.end_id, q0.queue_id + 11);
  EXPECT_EQ(q1.queue_id, q0.queue_id + 12);
  // The device's list holds its queues in set-up order.
  EXPECT_EQ(ds.queues.next, &q0.link);
  EXPECT_EQ(q0.link.next, &q1.link);
  EXPECT_EQ(q1.link.next, &ds.queues);

  korva_ds_device other;
  korva_ds_device_setup(&other, &info, 9, 5, 1);
  EXPECT_EQ(other.device_id, q1.queue_id + 12);

  // Names are cut to the record's 80 bytes.
  korva_ds_queue long_name;
  korva_ds_queue_setup(&ds, &long_name, "%s", std::string(100, 'q').c_str());
  EXPECT_EQ(strlen(long_name.name), 79u);
}

// Queues of several threads hand their logs over at once; every event reaches the collector.
TEST(TraceDataSource, ConcurrentHandOversReachTheCollector)
{
  const korva_device_info info = test_info();
  korva_ds_device ds;
  korva_ds_device_setup(&ds, &info, -1, 3, 1);
  u_trace_test::device dev;
  // Has to follow the device set-up, which clears the record and would wipe this context. The
  // driver's callbacks stand in for a real GPU here.
  u_trace_context_setup(&ds.trace_context, &dev, 8, 0, u_trace_test::create_buffer, u_trace_test::delete_buffer,
                        u_trace_test::record_timestamp, u_trace_test::read_timestamp, u_trace_test::capture_data,
                        u_trace_test::get_data, u_trace_test::delete_flush_data);
  // Static because the printer's callbacks are lambdas without captures. It is a plain int, so the
  // total comes out right only if the callbacks never run at the same time, which is what the
  // locked hand-over has to ensure.
  static int printed;
  printed = 0;
  static const u_trace_printer counter = {
      [](u_trace_collector *) {}, [](u_trace_collector *) {}, [](u_trace_collector *) {}, [](u_trace_collector *) {},
      [](u_trace_collector *) {}, [](u_trace_collector *) {},
      [](u_trace_collector *, const u_trace_event *, uint64_t, int64_t, const void *) { printed++; },
  };
  FILE *sink = tmpfile();
  ds.trace_context.output = sink;
  ds.trace_context.printer = &counter;

  constexpr int threads = 4, submissions = 50, events = 3;
  korva_ds_queue queues[threads];
  // Sized up front so the records never move while the collector holds pointers to them. Each
  // submission owns one slot: thread 2, submission 7 uses 2 * 50 + 7 = 107.
  std::vector<korva_ds_flush_data> flush(threads * submissions);
  for (int t = 0; t < threads; t++)
    korva_ds_queue_setup(&ds, &queues[t], "q%d", t);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      for (int s = 0; s < submissions; s++) {
        cmdbuf cb;
        // Filled by hand instead of through cmdbuf_init, because the log has to attach to the data
        // source's context and not to the driver device's own collector.
        cb.dev = &dev;
        u_trace_setup(&cb.log, &ds.trace_context);
        for (int e = 0; e < events; e++)
          korva_tp_emit_begin_draw(&cb.log, 1);
        korva_ds_flush_data *fd = &flush[t * submissions + s];
        korva_ds_trace_setup(fd, &queues[t], nullptr, (uint32_t)s);
        korva_ds_trace_flush(&queues[t], &cb.log, fd, -1, true);
        // Every tenth submission also processes what has been handed over, five times per thread,
        // so processing overlaps with hand-overs from the other threads.
        if (s % 10 == 9)
          korva_ds_process_flushed(&ds, false);
        // The log can go as soon as it is handed over; its events are still counted later, so they
        // no longer depend on it.
        u_trace_teardown(&cb.log);
      }
    });
  }
  for (auto &th : pool)
    th.join();
  // Runs after the joins, when no thread can add more, and picks up whatever the periodic passes
  // left. The sink is closed only after the device teardown, since the context still points at it
  // until then.
  korva_ds_process_flushed(&ds, true);
  korva_ds_device_teardown(&ds);
  fclose(sink);
  // 4 threads x 50 submissions x 3 events make 600 printed events, and 200 flush records are given
  // back.
  EXPECT_EQ(printed, threads * submissions * events);
  EXPECT_EQ(dev.deleted_flush_data.size(), (size_t)(threads * submissions));
  EXPECT_EQ(dev.buffers_live, 0);
}

} // namespace
