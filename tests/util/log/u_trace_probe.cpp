// A helper program for the trace-collector tests: it records and flushes a fixed series of trace
// chunks through the test driver, so that the output that ZORN_GPU_TRACES and
// ZORN_GPU_TRACEFILE select (read once per process) can be compared whole.
//
//   u_trace_probe <scenario> [--setid]
//
// --setid makes the process set-user-id-like first (real user 65534, effective root).
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "u_trace_test_driver.h"

namespace {

struct work_payload {
  uint32_t value;
  uint64_t id;
};

void print_work_text(FILE *f, const void *payload, const void *)
{
  auto *p = (const work_payload *)payload;
  fprintf(f, "value=%u, id=%" PRIu64 ", \n", p->value, p->id);
}

void print_work_json(FILE *f, const void *payload, const void *)
{
  auto *p = (const work_payload *)payload;
  fprintf(f, "\"value\": \"%u\", \"id\": \"%" PRIu64 "\"", p->value, p->id);
}

const u_tracepoint begin_work = {"begin_work", 0, 0, 0, 0, U_TRACE_NEST_OPEN, nullptr, nullptr};
const u_tracepoint end_work = {"end_work", sizeof(work_payload), 0, 1, 1, U_TRACE_NEST_CLOSE,
                               print_work_text, print_work_json};
const u_tracepoint marker = {"marker", 0, 0, 0, 2, U_TRACE_NEST_NONE, nullptr, nullptr};

int flush_data[8];

using u_trace_test::cmdbuf;
using u_trace_test::device;

void begin(cmdbuf *cb)
{
  u_trace_append_event(&cb->log, nullptr, &begin_work, 0, 0, nullptr, nullptr);
}

void end(cmdbuf *cb, uint32_t value, uint64_t id)
{
  auto *p = (work_payload *)u_trace_append_event(&cb->log, nullptr, &end_work, 0, 0, nullptr, nullptr);
  if (p)
    *p = {value, id};
}

void mark(cmdbuf *cb)
{
  u_trace_append_event(&cb->log, nullptr, &marker, 0, 0, nullptr, nullptr);
}

// Runs the recorded commands with the clock given, then hands the log over.
void submit(device *d, cmdbuf *cb, std::initializer_list<uint64_t> clock, int32_t frame, int fd_index, bool free_fd)
{
  d->clock.assign(clock);
  u_trace_test::execute(&cb->cs);
  u_trace_hand_off(&cb->log, &flush_data[fd_index], frame, free_fd);
}

// Two frames of batches, with a shared timestamp, a timestamp that was never written, a gap
// of more than four seconds, a change of frame by number and a chunk of no particular frame.
void scenario_frames(device *d, cmdbuf *cb)
{
  begin(cb);
  end(cb, 1, 100);
  submit(d, cb, {1000, 1500}, 0, 0, true);

  d->record_emits = {true, false, true};
  begin(cb);
  mark(cb); // shares the begin's timestamp
  end(cb, 2, 200);
  submit(d, cb, {2000, 2750}, 0, 1, true);
  u_trace_context_flush_pending(&d->collector, true);

  // Frame 1, reached by the end-of-frame mark. 1 + 6 s: the delta does not fit 32 bits.
  begin(cb);
  mark(cb);
  end(cb, 3, 300);
  submit(d, cb, {1000000, 0, 6001000000}, 1, 2, false);

  // A chunk of frame 5 ends frame 1 before its batch.
  begin(cb);
  end(cb, 4, 400);
  submit(d, cb, {7000000000, 7000000250}, 5, 3, true);

  // No frame of its own: printed within frame 5.
  mark(cb);
  submit(d, cb, {7100000000}, -1, 4, true);
  u_trace_context_flush_pending(&d->collector, false);
}

// The first chunk belongs to frame 7.
void scenario_first_frame(device *d, cmdbuf *cb)
{
  begin(cb);
  end(cb, 7, 700);
  submit(d, cb, {5000, 5100}, 7, 0, true);
  begin(cb);
  end(cb, 8, 800);
  submit(d, cb, {6000, 6300}, 8, 1, true);
  u_trace_context_flush_pending(&d->collector, true);
}

// A device that is torn down only from an exit handler, after the library's own exit handlers
// have closed the trace file.
device *late_device;
cmdbuf *late_cmdbuf;

void teardown_late_device(void)
{
  u_trace_teardown(&late_cmdbuf->log);
  u_trace_context_teardown(&late_device->collector);
  delete late_cmdbuf;
  delete late_device;
}

int run_teardown_after_exit(void)
{
  // Registered before the collector opens the trace file, so it runs after the file's closing.
  atexit(teardown_late_device);
  late_device = new device;
  u_trace_test::setup(late_device);
  late_cmdbuf = new cmdbuf;
  u_trace_test::cmdbuf_init(late_cmdbuf, late_device);
  scenario_first_frame(late_device, late_cmdbuf);
  return 0;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc < 2)
    return 2;
  const std::string scenario = argv[1];
  if (argc > 2 && strcmp(argv[2], "--setid") == 0 && setresuid(65534, 0, 0) != 0) {
    perror("setresuid");
    return 3;
  }

  if (scenario == "teardown-after-exit")
    return run_teardown_after_exit();

  device d;
  u_trace_test::setup(&d);
  cmdbuf cb;
  u_trace_test::cmdbuf_init(&cb, &d);

  if (scenario == "frames")
    scenario_frames(&d, &cb);
  else if (scenario == "first-frame")
    scenario_first_frame(&d, &cb);
  else
    return 2;

  u_trace_teardown(&cb.log);
  u_trace_context_teardown(&d.collector);
  if (d.buffers_live != 0 || d.out_of_bounds != 0) {
    fprintf(stderr, "buffers left: %d, out of bounds: %d\n", d.buffers_live, d.out_of_bounds);
    return 1;
  }
  return 0;
}
