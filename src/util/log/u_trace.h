// GPU timestamp trace buffers.
//
// While a command buffer is recorded, tracepoints append events to its u_trace_log: each event
// has the driver write a GPU timestamp into a small trace buffer and keeps a CPU-side payload
// with the tracepoint's arguments. At submission the log's content is handed to the device's
// u_trace_collector as a flush chunk; when a frame ends the pending chunks are queued on the
// collector's "traceq" job queue, whose single low-priority worker waits for the GPU, reads the
// timestamps back and prints every event as text, CSV or JSON.
//
// Everything that touches the GPU is done by driver callbacks given at set-up. The collector is
// embedded in the driver's device record and every log in a command-buffer record, so that the
// callbacks find their device or command buffer from the address they receive.
//
// ZORN_GPU_TRACES enables printing ("print", "print_csv", "print_json") and indirect-data capture
// ("indirects"); ZORN_GPU_TRACEFILE names the output file (standard output otherwise).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "util/config/debug_options.h"
#include "util/log/growarray.h"
#include "util/threads/job_queue.h"
#include "util/mem/linalloc.h"

// ZORN_GPU_TRACES bits.
#define U_TRACE_FLAG_PRINT 0x1u
#define U_TRACE_FLAG_JSON 0x2u
#define U_TRACE_FLAG_MARKERS 0x10u
#define U_TRACE_FLAG_INDIRECTS 0x20u
#define U_TRACE_FLAG_CSV 0x40u

// The ZORN_GPU_TRACES table, ended by a null name.
extern const util_debug_flag_entry u_trace_flag_table[];

struct u_trace_collector;
struct u_trace_log;

// Prints a tracepoint's payload (and the indirect data it captured, or null) to the stream.
typedef void (*u_trace_payload_print_fn)(FILE *stream, const void *payload, const void *indirect);

// Nesting marks of the text output.
#define U_TRACE_NEST_OPEN 0u
#define U_TRACE_NEST_CLOSE 1u
#define U_TRACE_NEST_NONE 2u

// A tracepoint descriptor: constant data of the tracepoint's owner.
struct u_tracepoint {
  const char *name;
  uint16_t payload_size;
  uint16_t indirect_size;   // bytes of indirect data the printers read
  uint16_t timestamp_flags; // handed unchanged to the record and read callbacks
  uint16_t number;
  uint32_t nesting_mark;              // U_TRACE_NEST_*
  u_trace_payload_print_fn print_text; // both null or both set
  u_trace_payload_print_fn print_json;
};

// One recorded event, allocated from its log's linear allocator; the payload follows it.
struct alignas(8) u_trace_event {
  const u_tracepoint *tp;
  int32_t ts_buffer;       // index into the log's timestamp buffers
  uint32_t ts_offset;      // byte offset in that buffer
  int32_t indirect_buffer; // index into the indirect buffers, -1 when none
  uint32_t indirect_offset;
  uint32_t payload_size; // multiple of 8
};

inline void *u_trace_event_payload(u_trace_event *event)
{
  return event + 1;
}
inline const void *u_trace_event_payload(const u_trace_event *event)
{
  return event + 1;
}

// An entry of a log's buffer lists.
struct u_trace_buffer_slot {
  void *buffer; // the driver's handle
  uint32_t used;
  uint32_t capacity;
};

// A position in one of a log's buffer lists.
struct u_trace_slot_ref {
  int32_t buffer; // -1 when none
  uint32_t offset;
};

// One GPU address of indirect data to capture.
struct u_trace_indirect_item {
  void *buffer;
  uint64_t offset;
};

// The trace log of one command buffer.
struct u_trace_log {
  u_trace_collector *collector;
  linalloc_context *payload_alloc; // created on the first event
  util_growarray events;           // u_trace_event pointers, in recording order
  u_trace_slot_ref last_ts;        // the last slot the driver wrote a timestamp to
  util_growarray ts_buffers;       // u_trace_buffer_slot
  util_growarray indirect_buffers; // u_trace_buffer_slot
};

// What a log hands over at submission.
struct u_trace_flush_chunk {
  u_trace_log content; // moved from the log
  util_jobqueue_fence fence;
  bool end_of_frame;
  int32_t frame; // -1 when the chunk belongs to no particular frame
  void *flush_data;
  bool free_flush_data;
};

// Driver callbacks.
typedef void *(*u_trace_create_buffer_fn)(u_trace_collector *collector, uint64_t size);
typedef void (*u_trace_delete_buffer_fn)(u_trace_collector *collector, void *buffer);
// Emits a GPU copy of size bytes of indirect data from src + src_offset to dst + dst_offset.
typedef void (*u_trace_capture_data_fn)(u_trace_log *log, void *cs, void *dst, uint64_t dst_offset,
                                        void *src, uint64_t src_offset, uint32_t size);
// The CPU address of captured data.
typedef const void *(*u_trace_get_data_fn)(u_trace_collector *collector, void *buffer,
                                           uint64_t offset, uint32_t size);
// Emits a GPU timestamp write to buffer + offset; true when one was emitted.
typedef bool (*u_trace_record_timestamp_fn)(u_trace_log *log, void *cs, void *buffer,
                                            uint64_t offset, uint32_t timestamp_flags);
// The timestamp at buffer + offset in nanoseconds, 0 when none was written. Called with offset 0
// first for every buffer of a chunk, so that the driver can wait for the submission there.
typedef uint64_t (*u_trace_read_timestamp_fn)(u_trace_collector *collector, void *buffer,
                                              uint64_t offset, uint32_t timestamp_flags,
                                              void *flush_data);
typedef void (*u_trace_delete_flush_data_fn)(u_trace_collector *collector, void *flush_data);
// Emits a GPU copy of size bytes for u_trace_copy_range.
typedef void (*u_trace_copy_buffer_fn)(u_trace_collector *collector, void *cs, void *src,
                                       uint64_t src_offset, void *dst, uint64_t dst_offset,
                                       uint64_t size);

// The output format: seven operations, each writing to the collector's stream.
struct u_trace_printer {
  void (*start_output)(u_trace_collector *c);
  void (*end_output)(u_trace_collector *c);
  void (*start_frame)(u_trace_collector *c);
  void (*end_frame)(u_trace_collector *c);
  void (*start_batch)(u_trace_collector *c);
  void (*end_batch)(u_trace_collector *c);
  void (*event)(u_trace_collector *c, const u_trace_event *event, uint64_t ts_ns, int64_t delta_ns,
                const void *indirect);
};

extern const u_trace_printer u_trace_printer_text;
extern const u_trace_printer u_trace_printer_csv;
extern const u_trace_printer u_trace_printer_json;

// The trace collector of one device. The driver zero-fills it before the first set-up.
struct u_trace_collector {
  uint32_t enabled_flags; // the ZORN_GPU_TRACES set
  void *driver_context;
  u_trace_create_buffer_fn create_buffer;
  u_trace_delete_buffer_fn delete_buffer;
  u_trace_capture_data_fn capture_data;
  u_trace_get_data_fn get_data;
  u_trace_record_timestamp_fn record_timestamp;
  u_trace_read_timestamp_fn read_timestamp;
  u_trace_delete_flush_data_fn delete_flush_data; // or null
  uint64_t timestamp_size;
  uint64_t max_indirect_size; // bytes per event; 0 disables capture
  FILE *output;               // null when printing is off
  const u_trace_printer *printer;
  util_jobqueue queue;
  uint64_t last_timestamp;
  uint64_t first_timestamp; // of the current batch
  uint32_t frame;
  uint32_t batch;
  uint32_t event;
  bool new_frame_pending;
  uint32_t depth; // nesting depth of the text output
  void *indirect_placeholder; // zeroed, placeholder_size bytes
  util_growarray pending;     // u_trace_flush_chunk pointers
  // Print state that keeps the output well formed: whether a frame has been started and not
  // ended, and whether any frame has been started at all.
  bool frame_open;
  bool any_frame_printed;
  uint32_t placeholder_size;
};

// The trace queue's ring and worker arrays come from queue_allocator, an owner's that outlives
// the context (null: the process heap).
void u_trace_context_setup(u_trace_collector *c, void *driver_context, uint64_t timestamp_size,
                           uint64_t max_indirect_size, u_trace_create_buffer_fn create_buffer,
                           u_trace_delete_buffer_fn delete_buffer,
                           u_trace_record_timestamp_fn record_timestamp,
                           u_trace_read_timestamp_fn read_timestamp,
                           u_trace_capture_data_fn capture_data, u_trace_get_data_fn get_data,
                           u_trace_delete_flush_data_fn delete_flush_data,
                           const memctx_allocator *queue_allocator = nullptr);
// Waits for the chunks queued so far to be printed, ends the output and releases everything.
void u_trace_context_teardown(u_trace_collector *c);
// Queues every pending chunk for processing, the last one marked with end_of_frame.
void u_trace_context_flush_pending(u_trace_collector *c, bool end_of_frame);

void u_trace_setup(u_trace_log *log, u_trace_collector *c);
// Releases the log's buffers, allocator and lists; the log stays usable (empty).
void u_trace_teardown(u_trace_log *log);

// Records an event and returns its payload for the caller to fill, or null when the event could
// not be recorded (out of memory).
void *u_trace_append_event(u_trace_log *log, void *cs, const u_tracepoint *tp, uint32_t extra_size,
                           uint32_t indirect_count, const u_trace_indirect_item *indirects,
                           const uint8_t *indirect_sizes);

// Moves the log's content into a new chunk on the collector's pending list; the log is left
// empty.
void u_trace_hand_off(u_trace_log *log, void *flush_data, int32_t frame, bool free_flush_data);

// Appends copies of the begin log's events [begin, end) to the destination log, their
// timestamps and indirect data copied on the GPU by the callback.
void u_trace_copy_range(const u_trace_log *begin_log, uint32_t begin, const u_trace_log *end_log,
                        uint32_t end, u_trace_log *dst, void *cs, u_trace_copy_buffer_fn copy);

bool u_trace_log_has_events(const u_trace_log *log);
uint32_t u_trace_log_event_count(const u_trace_log *log);

// Reads ZORN_GPU_TRACES and ZORN_GPU_TRACEFILE, once per process.
void u_trace_read_env_once(void);
