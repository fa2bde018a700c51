// A stand-in for the driver side of the trace collector: the seven callbacks and the copy
// callback, over CPU buffers.
//
// Like the driver, the device record embeds its u_trace_collector and every command buffer its
// u_trace_log, and the callbacks find their record from the address they get (the device through
// the collector's driver context, the command buffer as the record that starts with the log). What the driver
// would emit into a command buffer (timestamp writes, copies) is queued in a command stream and
// carried out by execute(), when the test "runs the GPU"; every timestamp write then takes the
// next value of a scripted clock (raw ticks). Reads convert ticks to nanoseconds with the
// device's frequency, as the driver does. The callbacks may be called from several recording
// threads and the collector's worker at once: the device's bookkeeping is under its mutex.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "util/log/u_trace.h"

namespace u_trace_test {

struct buffer {
  uint8_t *map;
  uint64_t size;
};

struct command_stream {
  std::vector<std::function<void()>> commands;
};

struct device {
  u_trace_collector collector; // zero-filled, as in the driver's device record
  uint64_t frequency = 1000000000; // ticks per second

  // The scripted clock: the value each executed timestamp write stores, in order. When it runs
  // out, writes store 0.
  std::deque<uint64_t> clock;
  // Whether each record call emits a write, in order; true once it runs out.
  std::deque<bool> record_emits;

  // What the callbacks saw.
  int buffers_live = 0;
  std::vector<uint64_t> buffer_sizes;
  std::vector<uint32_t> record_flags;
  std::vector<uint32_t> read_flags;
  std::vector<void *> waits;              // flush data waited for (reads at offset 0)
  std::vector<void *> deleted_flush_data; // in order
  int out_of_bounds = 0;                  // copies or reads past a buffer's end
  int captures = 0;
  int copies = 0;
  int fail_create_after = -1; // creations that succeed before create_buffer fails; -1 never
  std::mutex lock;

  device() { memset(&collector, 0, sizeof(collector)); }
};

struct cmdbuf {
  u_trace_log log;
  device *dev;
  command_stream cs;
};

inline device *dev_of(u_trace_collector *c)
{
  return (device *)c->driver_context;
}

inline cmdbuf *cmdbuf_of(u_trace_log *log)
{
  return reinterpret_cast<cmdbuf *>(log);
}

// Commands go to the stream given, or to the stream of the command buffer that owns the log.
inline command_stream *stream_for(u_trace_log *log, void *cs)
{
  return cs ? (command_stream *)cs : &cmdbuf_of(log)->cs;
}

inline bool in_bounds(const buffer *b, uint64_t offset, uint64_t size)
{
  return offset <= b->size && size <= b->size - offset;
}

inline void *create_buffer(u_trace_collector *c, uint64_t size)
{
  device *d = dev_of(c);
  std::lock_guard<std::mutex> guard(d->lock);
  if (d->fail_create_after == 0)
    return nullptr;
  if (d->fail_create_after > 0)
    d->fail_create_after--;
  auto *b = new buffer;
  b->size = (size + 4095) & ~(uint64_t)4095;
  b->map = (uint8_t *)calloc(1, (size_t)b->size);
  d->buffers_live++;
  d->buffer_sizes.push_back(size);
  return b;
}

inline void delete_buffer(u_trace_collector *c, void *handle)
{
  auto *b = (buffer *)handle;
  free(b->map);
  delete b;
  std::lock_guard<std::mutex> guard(dev_of(c)->lock);
  dev_of(c)->buffers_live--;
}

inline bool record_timestamp(u_trace_log *log, void *cs, void *handle, uint64_t offset, uint32_t flags)
{
  device *d = cmdbuf_of(log)->dev;
  auto *b = (buffer *)handle;
  {
    std::lock_guard<std::mutex> guard(d->lock);
    d->record_flags.push_back(flags);
    bool emit = true;
    if (!d->record_emits.empty()) {
      emit = d->record_emits.front();
      d->record_emits.pop_front();
    }
    if (!emit)
      return false;
    if (!in_bounds(b, offset, 8)) {
      d->out_of_bounds++;
      return true;
    }
  }
  stream_for(log, cs)->commands.push_back([d, b, offset] {
    uint64_t value = 0;
    if (!d->clock.empty()) {
      value = d->clock.front();
      d->clock.pop_front();
    }
    memcpy(b->map + offset, &value, 8);
  });
  return true;
}

// raw x 10^9 / frequency, exactly.
inline uint64_t ticks_to_ns(uint64_t raw, uint64_t frequency)
{
  return raw / frequency * 1000000000ull + raw % frequency * 1000000000ull / frequency;
}

inline uint64_t read_timestamp(u_trace_collector *c, void *handle, uint64_t offset, uint32_t flags, void *flush_data)
{
  device *d = dev_of(c);
  std::lock_guard<std::mutex> guard(d->lock);
  d->read_flags.push_back(flags);
  if (offset == 0)
    d->waits.push_back(flush_data);
  auto *b = (buffer *)handle;
  if (!in_bounds(b, offset, 8)) {
    d->out_of_bounds++;
    return 0;
  }
  uint64_t raw;
  memcpy(&raw, b->map + offset, 8);
  return raw ? ticks_to_ns(raw, d->frequency) : 0;
}

inline void copy_bytes(device *d, command_stream *s, buffer *dst, uint64_t dst_offset, buffer *src,
                       uint64_t src_offset, uint64_t size)
{
  if (!in_bounds(dst, dst_offset, size) || !in_bounds(src, src_offset, size)) {
    std::lock_guard<std::mutex> guard(d->lock);
    d->out_of_bounds++;
    return;
  }
  s->commands.push_back([=] { memcpy(dst->map + dst_offset, src->map + src_offset, (size_t)size); });
}

inline void capture_data(u_trace_log *log, void *cs, void *dst, uint64_t dst_offset, void *src,
                         uint64_t src_offset, uint32_t size)
{
  device *d = cmdbuf_of(log)->dev;
  {
    std::lock_guard<std::mutex> guard(d->lock);
    d->captures++;
  }
  copy_bytes(d, stream_for(log, cs), (buffer *)dst, dst_offset, (buffer *)src, src_offset, size);
}

inline const void *get_data(u_trace_collector *c, void *handle, uint64_t offset, uint32_t size)
{
  auto *b = (buffer *)handle;
  if (!in_bounds(b, offset, size)) {
    std::lock_guard<std::mutex> guard(dev_of(c)->lock);
    dev_of(c)->out_of_bounds++;
    return nullptr;
  }
  return b->map + offset;
}

inline void delete_flush_data(u_trace_collector *c, void *flush_data)
{
  std::lock_guard<std::mutex> guard(dev_of(c)->lock);
  dev_of(c)->deleted_flush_data.push_back(flush_data);
}

inline void copy_buffer(u_trace_collector *c, void *cs, void *src, uint64_t src_offset, void *dst,
                        uint64_t dst_offset, uint64_t size)
{
  device *d = dev_of(c);
  {
    std::lock_guard<std::mutex> guard(d->lock);
    d->copies++;
  }
  copy_bytes(d, (command_stream *)cs, (buffer *)dst, dst_offset, (buffer *)src, src_offset, size);
}

// Sets the collector up with these callbacks, as device creation does.
inline void setup(device *d, uint64_t max_indirect_size = 0)
{
  u_trace_context_setup(&d->collector, d, 8, max_indirect_size, create_buffer, delete_buffer,
                        record_timestamp, read_timestamp, capture_data, get_data, delete_flush_data);
}

inline void cmdbuf_init(cmdbuf *cb, device *d)
{
  cb->dev = d;
  u_trace_setup(&cb->log, &d->collector);
}

// Runs what the command stream holds, as the GPU would at execution.
inline void execute(command_stream *s)
{
  for (auto &command : s->commands)
    command();
  s->commands.clear();
}

// A buffer of the test's own, for indirect data.
inline buffer *make_buffer(uint64_t size)
{
  auto *b = new buffer;
  b->size = size;
  b->map = (uint8_t *)calloc(1, (size_t)size);
  return b;
}

inline void free_buffer(buffer *b)
{
  free(b->map);
  delete b;
}

} // namespace u_trace_test
