// The trace collector's set-up and teardown, and recording into trace logs.
#include "util/log/u_trace.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "util/os/exit_handler.h"
#include "util/threads/threads.h"
#include "util/log/u_trace_internal.h"

// The two format names carry the print bit as well, so set-up decides whether to print from that
// one bit: print_csv gives 0x41.
const util_debug_flag_entry u_trace_flag_table[] = {
    {"print", U_TRACE_FLAG_PRINT, "Enable print"},
    {"print_csv", U_TRACE_FLAG_PRINT | U_TRACE_FLAG_CSV, "Enable print in CSV"},
    {"print_json", U_TRACE_FLAG_PRINT | U_TRACE_FLAG_JSON, "Enable print in JSON"},
    {"markers", U_TRACE_FLAG_MARKERS, "Enable marker trace"},
    {"indirects", U_TRACE_FLAG_INDIRECTS, "Enable indirect data capture"},
    {nullptr, 0, nullptr},
};

namespace {

// Events of one log share buffers of this size, so that a log of a few hundred events costs a
// single allocation for all of them.
constexpr uint32_t event_buffer_size = 16384;

// Trace buffers hold this many timestamps (or indirect records) each.
constexpr uint64_t slots_per_buffer = 4096;

// Filled once by read_env; collectors take their flags and stream from here at set-up. They do not
// own the stream, and closing the file does not clear the pointers they hold, which is why
// closed_file is remembered.
struct {
  bool done;
  uint32_t flags;
  FILE *stream;
  FILE *file; // opened from ZORN_GPU_TRACEFILE, closed at exit
  FILE *closed_file; // the file once the exit handler has closed it
} trace_env;

once_flag trace_env_once = ONCE_FLAG_INIT;

void u_trace_file_close_at_exit(void)
{
  if (trace_env.file) {
    fclose(trace_env.file);
    // Kept only to be compared with a collector's output in u_trace_printing; nothing may be
    // written through it.
    trace_env.closed_file = trace_env.file;
    trace_env.file = nullptr;
    trace_env.stream = nullptr;
  }
}

void read_env(void)
{
  trace_env.flags = (uint32_t)util_debug_option_flags("ZORN_GPU_TRACES", u_trace_flag_table, 0);
  trace_env.stream = stdout;
  const char *path = util_debug_option_string_cached("ZORN_GPU_TRACEFILE", nullptr);
  // Set-id processes never open files named by the environment.
  if (path && getuid() == geteuid() && getgid() == getegid()) {
    // The "e" in the mode keeps programs started later from inheriting the file. If the open
    // fails, the stream stays standard output.
    if (FILE *f = fopen(path, "we")) {
      trace_env.file = f;
      trace_env.stream = f;
      util_exit_handler_add(u_trace_file_close_at_exit);
    }
  }
  // Pairs with the acquire load in u_trace_read_env_once: a thread that sees done set also sees
  // the flags and stream written before it, so this store must stay last.
  __atomic_store_n(&trace_env.done, true, __ATOMIC_RELEASE);
}

u_trace_buffer_slot *slot_at(const util_growarray *list, int32_t index)
{
  return util_growarray_element<u_trace_buffer_slot>(list, (uint32_t)index);
}

// Appends a new buffer of max(unit x 4096, n) bytes to the list and reserves its first n bytes.
// False when no buffer could be created or listed.
__attribute__((noinline)) bool reserve_in_new_buffer(u_trace_log *log, util_growarray *list, uint64_t unit,
                                                     uint64_t n, u_trace_slot_ref *out)
{
  u_trace_collector *c = log->collector;
  const uint32_t count = util_growarray_count<u_trace_buffer_slot>(list);
  // Sizes are kept in 32 bits and list indexes in a signed int. A unit above 1048575 bytes would
  // make 4096 of them exceed 32 bits.
  if (unit > UINT32_MAX / slots_per_buffer || count >= (uint32_t)INT32_MAX)
    return false;
  uint64_t size = unit * slots_per_buffer;
  // A larger request gets a buffer of exactly its own size: unit 8 normally gives 32768 bytes, but
  // n of 40000 gives 40000, full from the start.
  if (size < n)
    size = n;
  void *buffer = c->create_buffer(c, size);
  if (!buffer)
    return false;
  // Teardown deletes only listed buffers, so one that could not be listed has to be deleted here.
  if (!util_growarray_append(list, u_trace_buffer_slot{buffer, (uint32_t)n, (uint32_t)size})) {
    c->delete_buffer(c, buffer);
    return false;
  }
  *out = {(int32_t)count, 0};
  return true;
}

// Reserves n bytes (rounded up to 8) at the end of the list's last buffer, or in a new buffer.
// The common case stays inline, so that the slot is kept in registers.
inline bool reserve_slot(u_trace_log *log, util_growarray *list, uint64_t unit, uint64_t n, u_trace_slot_ref *out)
{
  // Rounding keeps each offset in a buffer a multiple of 8: a request for 12 bytes takes 16.
  n = (n + 7) & ~(uint64_t)7;
  if (n > UINT32_MAX)
    return false;
  if (list->size) {
    auto *last = (u_trace_buffer_slot *)((char *)list->data + list->size) - 1;
    // Used never exceeds capacity, so the difference cannot wrap. With capacity 32768 and 32760
    // used, 8 bytes still fit at offset 32760; the next request opens a new buffer.
    if (last->capacity - last->used >= n) {
      out->buffer = (int32_t)(list->size / sizeof(u_trace_buffer_slot)) - 1;
      out->offset = last->used;
      last->used += (uint32_t)n;
      return true;
    }
  }
  return reserve_in_new_buffer(log, list, unit, n, out);
}

bool ensure_allocator(u_trace_log *log)
{
  if (!log->payload_alloc) {
    linalloc_options options = {event_buffer_size};
    log->payload_alloc = linalloc_create_with_options(nullptr, &options);
  }
  return log->payload_alloc != nullptr;
}

// Forgets the content without releasing it, as u_trace_hand_off needs once a chunk owns it;
// u_trace_teardown releases first. The collector pointer is left alone, so the log can record
// again. Clearing last_ts matters because it would otherwise name a buffer that is no longer in
// the list.
void reset_log(u_trace_log *log)
{
  log->payload_alloc = nullptr;
  util_growarray_init(&log->events, nullptr);
  log->last_ts = {-1, 0};
  util_growarray_init(&log->ts_buffers, nullptr);
  util_growarray_init(&log->indirect_buffers, nullptr);
}

void release_buffers(u_trace_collector *c, util_growarray *list)
{
  uint32_t count = util_growarray_count<u_trace_buffer_slot>(list);
  for (uint32_t i = 0; i < count; i++)
    c->delete_buffer(c, slot_at(list, (int32_t)i)->buffer);
  util_growarray_fini(list);
}

} // namespace

void u_trace_read_env_once(void)
{
  if (__atomic_load_n(&trace_env.done, __ATOMIC_ACQUIRE))
    return;
  call_once(&trace_env_once, read_env);
}

void u_trace_context_setup(u_trace_collector *c, void *driver_context, uint64_t timestamp_size,
                           uint64_t max_indirect_size, u_trace_create_buffer_fn create_buffer,
                           u_trace_delete_buffer_fn delete_buffer,
                           u_trace_record_timestamp_fn record_timestamp,
                           u_trace_read_timestamp_fn read_timestamp,
                           u_trace_capture_data_fn capture_data, u_trace_get_data_fn get_data,
                           u_trace_delete_flush_data_fn delete_flush_data,
                           const memctx_allocator *queue_allocator)
{
  u_trace_read_env_once();

  c->enabled_flags = trace_env.flags;
  c->driver_context = driver_context;
  c->create_buffer = create_buffer;
  c->delete_buffer = delete_buffer;
  c->capture_data = capture_data;
  c->get_data = get_data;
  c->record_timestamp = record_timestamp;
  c->read_timestamp = read_timestamp;
  c->delete_flush_data = delete_flush_data;
  c->timestamp_size = timestamp_size;
  c->max_indirect_size = max_indirect_size;
  c->last_timestamp = 0;
  c->first_timestamp = 0;
  c->frame = 0;
  c->batch = 0;
  c->event = 0;
  c->new_frame_pending = true;
  c->depth = 0;
  c->frame_open = false;
  c->any_frame_printed = false;
  c->indirect_placeholder = nullptr;
  c->placeholder_size = 0;
  u_trace_grow_placeholder(c, max_indirect_size);
  util_growarray_init(&c->pending, nullptr);

  if (c->enabled_flags & U_TRACE_FLAG_PRINT) {
    c->output = trace_env.stream;
    // JSON wins when both format bits are set.
    if (c->enabled_flags & U_TRACE_FLAG_JSON)
      c->printer = &u_trace_printer_json;
    else if (c->enabled_flags & U_TRACE_FLAG_CSV)
      c->printer = &u_trace_printer_csv;
    else
      c->printer = &u_trace_printer_text;
  } else {
    c->output = nullptr;
    c->printer = nullptr;
  }

  // A queue that is already up is kept. It has a single worker, so no two jobs print at the same
  // time.
  if (!u_trace_queue_ready(c)) {
    // Without its worker nothing could be printed.
    if (!util_jobqueue_init(&c->queue, "traceq", 256, 1,
                            UTIL_JOBQUEUE_FLAG_LOW_PRIORITY | UTIL_JOBQUEUE_FLAG_GROWABLE, nullptr,
                            queue_allocator))
      c->output = nullptr;
  }

  // Runs after the queue attempt, which may have cleared the output, so that no output is started
  // that could never be filled.
  if (c->output && c->printer)
    c->printer->start_output(c);
}

void u_trace_setup(u_trace_log *log, u_trace_collector *c)
{
  log->collector = c;
  reset_log(log);
}

void u_trace_teardown(u_trace_log *log)
{
  u_trace_collector *c = log->collector;
  // The buffers go back through the collector's driver callback, so the collector must still be
  // set up here. The events themselves live in the linear allocator, and the events list holds
  // just pointers to them.
  release_buffers(c, &log->ts_buffers);
  release_buffers(c, &log->indirect_buffers);
  if (log->payload_alloc)
    linalloc_destroy(log->payload_alloc);
  util_growarray_fini(&log->events);
  reset_log(log);
}

void *u_trace_append_event(u_trace_log *log, void *cs, const u_tracepoint *tp, uint32_t extra_size,
                           uint32_t indirect_count, const u_trace_indirect_item *indirects,
                           const uint8_t *indirect_sizes)
{
  u_trace_collector *c = log->collector;
  // The sum is made in 64 bits so that it cannot wrap. A payload of 20 bytes with 5 extra takes
  // 32.
  uint64_t payload_size = ((uint64_t)tp->payload_size + extra_size + 7) & ~(uint64_t)7;
  if (payload_size > UINT32_MAX - sizeof(u_trace_event))
    return nullptr;
  if (!ensure_allocator(log))
    return nullptr;
  auto *event = (u_trace_event *)linalloc_alloc(log->payload_alloc,
                                                (uint32_t)(sizeof(u_trace_event) + payload_size));
  if (!event)
    return nullptr;
  // The descriptor is kept by pointer, so it must outlive the log and the chunk that takes over
  // its content.
  event->tp = tp;
  event->payload_size = (uint32_t)payload_size;

  u_trace_slot_ref ts;
  if (!reserve_slot(log, &log->ts_buffers, c->timestamp_size, c->timestamp_size, &ts))
    return nullptr;
  void *ts_buffer = slot_at(&log->ts_buffers, ts.buffer)->buffer;
  // Suppose the first event's timestamp went to buffer 0, offset 0. If the driver emits none for
  // the second, which reserved offset 8, that event refers to offset 0 and its own slot stays
  // unused. With no earlier timestamp, the event keeps its unwritten slot.
  if (c->record_timestamp(log, cs, ts_buffer, ts.offset, tp->timestamp_flags)) {
    log->last_ts.buffer = ts.buffer;
    log->last_ts.offset = ts.offset;
  } else if (log->last_ts.buffer >= 0) {
    ts = log->last_ts; // shares the previous event's timestamp
  }
  event->ts_buffer = ts.buffer;
  event->ts_offset = ts.offset;

  event->indirect_buffer = -1;
  event->indirect_offset = 0;
  if ((c->enabled_flags & U_TRACE_FLAG_INDIRECTS) && indirect_count && c->max_indirect_size) {
    // Capture is all or nothing: with 16 bytes per event, items of 12 and 8 total 20, so neither
    // is captured and the event keeps indirect_buffer at -1.
    uint64_t total = 0;
    for (uint32_t i = 0; i < indirect_count; i++)
      total += indirect_sizes[i];
    // Items that do not fit the per-event slot are not captured: their copies would run past it.
    if (total <= c->max_indirect_size) {
      u_trace_slot_ref slot;
      if (!reserve_slot(log, &log->indirect_buffers, c->max_indirect_size, c->max_indirect_size, &slot))
        return nullptr;
      void *buffer = slot_at(&log->indirect_buffers, slot.buffer)->buffer;
      uint64_t captured = 0;
      for (uint32_t i = 0; i < indirect_count; i++) {
        // Items are packed without padding: sizes 12 and 8 land at the slot's offsets 0 and 12.
        c->capture_data(log, cs, buffer, slot.offset + captured, indirects[i].buffer, indirects[i].offset,
                        indirect_sizes[i]);
        captured += indirect_sizes[i];
      }
      event->indirect_buffer = slot.buffer;
      event->indirect_offset = slot.offset;
    }
  }

  // Only this append makes the event part of the log. When an earlier step fails, the memory and
  // slots already taken stay with the log until it is torn down, so timestamp writes already
  // recorded still have their buffer.
  if (!util_growarray_append(&log->events, event))
    return nullptr;
  return u_trace_event_payload(event);
}

void u_trace_hand_off(u_trace_log *log, void *flush_data, int32_t frame, bool free_flush_data)
{
  u_trace_collector *c = log->collector;
  auto *chunk = (u_trace_flush_chunk *)calloc(1, sizeof(u_trace_flush_chunk));
  if (!chunk || !util_growarray_append(&c->pending, chunk)) {
    // Nothing will print this content; its buffers and flush data are released at once.
    free(chunk);
    if (free_flush_data && c->delete_flush_data)
      c->delete_flush_data(c, flush_data);
    u_trace_teardown(log);
    return;
  }
  chunk->frame = frame;
  chunk->flush_data = flush_data;
  chunk->free_flush_data = free_flush_data;
  // A plain structure copy moves ownership of the lists, buffers and allocator to the chunk. The
  // log must then be reset, not torn down, or it would release what the chunk still needs.
  chunk->content = *log;
  reset_log(log);
}

void u_trace_copy_range(const u_trace_log *begin_log, uint32_t begin, const u_trace_log *end_log,
                        uint32_t end, u_trace_log *dst, void *cs, u_trace_copy_buffer_fn copy)
{
  if ((begin_log == end_log && begin == end) || begin >= end)
    return;
  // The range lies in the begin log's events.
  const uint32_t count = u_trace_log_event_count(begin_log);
  if (end > count)
    end = count;
  // Tested again because end may have been lowered: a range of 6 to 10 in a log of 6 events
  // becomes empty.
  if (begin >= end || !ensure_allocator(dst))
    return;

  u_trace_collector *c = dst->collector;
  int32_t src_ts_buffer = -1, src_indirect_buffer = -1;
  u_trace_slot_ref ts_base = {-1, 0}, indirect_base = {-1, 0};
  for (uint32_t i = begin; i < end; i++) {
    const u_trace_event *src = *util_growarray_element<u_trace_event *>(&begin_log->events, i);
    // Source buffers are copied whole, when the index changes, and a run of events in the same
    // buffer shares that copy. An event then needs only the copy's base added to its old offset:
    // base offset 0 and source offset 24 give 24.
    if (src->ts_buffer != src_ts_buffer) {
      const u_trace_buffer_slot *from = slot_at(&begin_log->ts_buffers, src->ts_buffer);
      if (!reserve_slot(dst, &dst->ts_buffers, c->timestamp_size, from->capacity, &ts_base))
        return;
      copy(c, cs, from->buffer, 0, slot_at(&dst->ts_buffers, ts_base.buffer)->buffer, ts_base.offset,
           from->capacity);
      src_ts_buffer = src->ts_buffer;
    }
    // Events without indirect data leave the remembered index alone, so they do not cause the same
    // buffer to be copied again.
    if (src->indirect_buffer >= 0 && src->indirect_buffer != src_indirect_buffer) {
      const u_trace_buffer_slot *from = slot_at(&begin_log->indirect_buffers, src->indirect_buffer);
      if (!reserve_slot(dst, &dst->indirect_buffers, c->max_indirect_size, from->capacity, &indirect_base))
        return;
      copy(c, cs, from->buffer, 0, slot_at(&dst->indirect_buffers, indirect_base.buffer)->buffer,
           indirect_base.offset, from->capacity);
      src_indirect_buffer = src->indirect_buffer;
    }

    const uint32_t bytes = (uint32_t)sizeof(u_trace_event) + src->payload_size;
    auto *event = (u_trace_event *)linalloc_alloc(dst->payload_alloc, bytes);
    if (!event)
      return;
    // Copies the event with the payload that follows it. The buffer references still name the
    // source log's lists until they are rewritten below; an indirect index of -1 is right as it
    // is.
    memcpy(event, src, bytes);
    event->ts_buffer = ts_base.buffer;
    event->ts_offset = ts_base.offset + src->ts_offset;
    if (src->indirect_buffer >= 0) {
      event->indirect_buffer = indirect_base.buffer;
      event->indirect_offset = indirect_base.offset + src->indirect_offset;
    }
    if (!util_growarray_append(&dst->events, event))
      return;
  }
}

bool u_trace_log_has_events(const u_trace_log *log)
{
  return log->events.size != 0;
}

uint32_t u_trace_log_event_count(const u_trace_log *log)
{
  return util_growarray_count<u_trace_event *>(&log->events);
}

bool u_trace_printing(const u_trace_collector *c)
{
  // A collector set up before the trace file was closed still holds the old stream pointer, and
  // the last test keeps it from being used.
  return c->output && c->printer && c->output != trace_env.closed_file;
}

void u_trace_context_teardown(u_trace_collector *c)
{
  // The worker may still be printing: let it finish before the output is ended and anything it
  // uses is freed.
  const bool queue_ready = u_trace_queue_ready(c);
  if (queue_ready)
    util_jobqueue_finish(&c->queue);

  if (u_trace_printing(c)) {
    // A frame still open here has to be ended before the output, or the output would not be well
    // formed.
    if (c->frame_open)
      c->printer->end_frame(c);
    c->printer->end_output(c);
    // The stream is flushed but not closed, because other collectors may share it.
    fflush(c->output);
  }
  c->frame_open = false;

  if (queue_ready) {
    util_jobqueue_destroy(&c->queue);
    // Leaves no trace of the destroyed queue, so that a later set-up can create a new one.
    memset(&c->queue, 0, sizeof(c->queue));
  }
  // Chunks still pending were handed off but not printed; they are released while the driver
  // callbacks are still in place.
  uint32_t count = util_growarray_count<u_trace_flush_chunk *>(&c->pending);
  for (uint32_t i = 0; i < count; i++)
    u_trace_chunk_release(*util_growarray_element<u_trace_flush_chunk *>(&c->pending, i));
  util_growarray_fini(&c->pending);

  free(c->indirect_placeholder);
  c->indirect_placeholder = nullptr;
  c->placeholder_size = 0;
}
