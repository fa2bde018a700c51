// Queuing flushed chunks and printing them on the "traceq" worker.
#include <stdlib.h>
#include <string.h>

#include "util/log/u_trace.h"
#include "util/log/u_trace_internal.h"

namespace {

bool printing(const u_trace_collector *c)
{
  return u_trace_printing(c);
}

void start_frame(u_trace_collector *c)
{
  c->new_frame_pending = false;
  c->batch = 0;
  if (printing(c))
    c->printer->start_frame(c);
  c->frame_open = true;
  c->any_frame_printed = true;
}

// Ends the frame being printed; a frame that was never started is not ended.
void end_frame(u_trace_collector *c)
{
  if (c->frame_open && printing(c))
    c->printer->end_frame(c);
  c->frame_open = false;
}

// The indirect data handed to the printer for one event.
const void *indirect_data(u_trace_collector *c, const u_trace_flush_chunk *chunk, const u_trace_event *event)
{
  const u_tracepoint *tp = event->tp;
  // Data is read back only where a whole record of the descriptor's size was captured.
  if (event->indirect_buffer >= 0 && (c->enabled_flags & U_TRACE_FLAG_INDIRECTS) &&
      tp->indirect_size <= c->max_indirect_size) {
    const u_trace_buffer_slot *slot =
        util_growarray_element<u_trace_buffer_slot>(&chunk->content.indirect_buffers, (uint32_t)event->indirect_buffer);
    return c->get_data(c, slot->buffer, event->indirect_offset, tp->indirect_size);
  }
  if (tp->indirect_size == 0)
    return nullptr;
  return u_trace_grow_placeholder(c, tp->indirect_size) ? c->indirect_placeholder : nullptr;
}

void process_chunk(void *job, void *, int)
{
  auto *chunk = (u_trace_flush_chunk *)job;
  u_trace_collector *c = chunk->content.collector;

  if (chunk->frame != -1 && (uint32_t)chunk->frame != c->frame) {
    end_frame(c);
    c->frame = (uint32_t)chunk->frame;
    start_frame(c);
  } else if (c->new_frame_pending) {
    start_frame(c);
  }
  c->event = 0;
  if (printing(c))
    c->printer->start_batch(c);

  const u_trace_log *log = &chunk->content;
  const uint32_t count = u_trace_log_event_count(log);
  bool have_prev = false;
  u_trace_slot_ref prev = {-1, 0};
  for (uint32_t i = 0; i < count; i++) {
    const u_trace_event *event = *util_growarray_element<u_trace_event *>(&log->events, i);
    if (!event->tp)
      continue;
    uint64_t ts;
    int64_t delta = 0;
    if (!have_prev || event->ts_buffer != prev.buffer || event->ts_offset != prev.offset) {
      const u_trace_buffer_slot *slot =
          util_growarray_element<u_trace_buffer_slot>(&log->ts_buffers, (uint32_t)event->ts_buffer);
      ts = c->read_timestamp(c, slot->buffer, event->ts_offset, event->tp->timestamp_flags, chunk->flush_data);
      if (c->first_timestamp == 0)
        c->first_timestamp = ts;
      if (ts) {
        // The whole 64-bit difference: a gap of more than two seconds is not folded.
        if (c->last_timestamp)
          delta = (int64_t)(ts - c->last_timestamp);
        c->last_timestamp = ts;
      } else {
        ts = c->last_timestamp;
      }
    } else {
      ts = c->last_timestamp;
    }
    have_prev = true;
    prev = {event->ts_buffer, event->ts_offset};

    const void *indirect = indirect_data(c, chunk, event);
    if (printing(c))
      c->printer->event(c, event, ts, delta, indirect);
    c->event++;
  }

  if (printing(c))
    c->printer->end_batch(c);
  c->batch++;
  c->last_timestamp = 0;
  c->first_timestamp = 0;

  if (chunk->end_of_frame) {
    end_frame(c);
    c->frame++;
    c->new_frame_pending = true;
  }
}

void chunk_cleanup(void *job, void *, int)
{
  u_trace_chunk_release((u_trace_flush_chunk *)job);
}

} // namespace

bool u_trace_grow_placeholder(u_trace_collector *c, uint64_t size)
{
  if (size <= c->placeholder_size)
    return true;
  if (size > UINT32_MAX)
    return false;
  void *bigger = calloc(1, (size_t)size);
  if (!bigger)
    return false;
  free(c->indirect_placeholder);
  c->indirect_placeholder = bigger;
  c->placeholder_size = (uint32_t)size;
  return true;
}

void u_trace_chunk_release(u_trace_flush_chunk *chunk)
{
  u_trace_collector *c = chunk->content.collector;
  if (chunk->free_flush_data && c->delete_flush_data)
    c->delete_flush_data(c, chunk->flush_data);
  u_trace_teardown(&chunk->content);
  free(chunk);
}

void u_trace_context_flush_pending(u_trace_collector *c, bool end_of_frame)
{
  const uint32_t count = util_growarray_count<u_trace_flush_chunk *>(&c->pending);
  if (count == 0)
    return;
  (*util_growarray_element<u_trace_flush_chunk *>(&c->pending, count - 1))->end_of_frame = end_of_frame;
  const bool ready = u_trace_queue_ready(c);
  for (uint32_t i = 0; i < count; i++) {
    u_trace_flush_chunk *chunk = *util_growarray_element<u_trace_flush_chunk *>(&c->pending, i);
    if (ready)
      util_jobqueue_add(&c->queue, chunk, &chunk->fence, process_chunk, chunk_cleanup, 4096);
    else
      u_trace_chunk_release(chunk);
  }
  util_growarray_clear(&c->pending);
}
