// GPU timing measurement, switched on by KORVA_MEASURE.
//
// The driver's recording hooks write a pair of GPU timestamps around each measured interval
// (a draw, dispatch, blit or clear, or a render pass, shader change, command buffer or frame)
// into a per-command-buffer log; at submission the logs are queued on the physical device's
// measure state. This is the core those hooks call: the process-wide configuration parsed from
// the variable, the decision whether an event starts a new interval, the frame range and the
// control FIFO, and the gathering of finished logs into a result ring printed as CSV lines.
//
// KORVA_MEASURE is a comma-separated list of a granularity ("draw", "rt", "shader", "batch",
// "frame") and the options "file=", "start=", "count=", "control=", "interval=", "batch_size=",
// "buffer_size=", "cpu" and "nogl". A bad option is reported in the log and leaves measuring off.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "korva/devinfo/korva_device_info.h"
#include "util/threads/threads.h"

// Granularity flags.
#define KORVA_MEASURE_DRAW 0x1u
#define KORVA_MEASURE_RENDERPASS 0x2u
#define KORVA_MEASURE_SHADER 0x4u
#define KORVA_MEASURE_BATCH 0x8u
#define KORVA_MEASURE_FRAME 0x10u

// The process-wide configuration.
struct korva_measure_config {
  FILE *output; // standard error, or the "file=" file
  char *path;   // the "file=" path; null once the file is open
  uint32_t flags;
  uint32_t start_frame;
  uint32_t end_frame;
  uint32_t event_interval;
  uint32_t batch_size;  // snapshots per command buffer
  uint32_t buffer_size; // ring entries
  int control_fifo;     // -1 when none
  bool enabled;
  bool cpu_header;
};

// Snapshot types.
enum korva_measure_snapshot_type : uint32_t {
  KORVA_SNAPSHOT_UNDEFINED = 0,
  KORVA_SNAPSHOT_BLIT = 1,
  KORVA_SNAPSHOT_CCS_AMBIGUATE = 2,
  KORVA_SNAPSHOT_CCS_COLOR_CLEAR = 3,
  KORVA_SNAPSHOT_CCS_PARTIAL_RESOLVE = 4,
  KORVA_SNAPSHOT_CCS_RESOLVE = 5,
  KORVA_SNAPSHOT_COMPUTE = 6,
  KORVA_SNAPSHOT_COPY = 7,
  KORVA_SNAPSHOT_DRAW = 8,
  KORVA_SNAPSHOT_FAST_STENCIL_CLEAR = 9,
  KORVA_SNAPSHOT_HIZ_AMBIGUATE = 10,
  KORVA_SNAPSHOT_HIZ_CLEAR = 11,
  KORVA_SNAPSHOT_HIZ_RESOLVE = 12,
  KORVA_SNAPSHOT_HIZ_PARTIAL_RESOLVE = 13,
  KORVA_SNAPSHOT_HIZ_STENCIL_CLEAR = 14,
  KORVA_SNAPSHOT_MCS_AMBIGUATE = 15,
  KORVA_SNAPSHOT_MCS_COLOR_CLEAR = 16,
  KORVA_SNAPSHOT_MCS_PARTIAL_RESOLVE = 17,
  KORVA_SNAPSHOT_SLOW_COLOR_CLEAR = 18,
  KORVA_SNAPSHOT_LINEAR_SURFACE_CLEAR = 19,
  KORVA_SNAPSHOT_SLOW_STENCIL_CLEAR = 20,
  KORVA_SNAPSHOT_SLOW_DEPTH_STENCIL_CLEAR = 21,
  KORVA_SNAPSHOT_SLOW_DEPTH_CLEAR = 22,
  KORVA_SNAPSHOT_SECONDARY_BATCH = 23,
  KORVA_SNAPSHOT_END = 24,
};

struct ozk_measure_log;

// One snapshot, written by the driver's event recorder.
struct korva_measure_snapshot {
  uint32_t type;
  uint32_t count;
  uint32_t event_count;
  const char *event_name;
  uint32_t renderpass;
  uint32_t vs, tcs, tes, gs, fs, cs, ms, ts; // shader hashes
  ozk_measure_log *secondary; // secondary-execution snapshots only
};

struct korva_measure_link {
  korva_measure_link *prev;
  korva_measure_link *next;
};

// The measurement log of one command buffer: the driver's record, whose fields the core reads.
// Snapshots come in pairs (start, end), each with the GPU timestamp written when the GPU passed
// it (0 until then).
struct ozk_measure_log {
  korva_measure_link link; // in the measure state's list of logs awaiting results
  uint32_t index;          // snapshots recorded
  uint32_t frame;
  uint32_t batch_count; // the command buffer's batch number
  uint64_t batch_size;
  uint32_t renderpass;         // the current render pass (or framebuffer) word
  uint32_t primary_renderpass; // set on a secondary's log from its primary
  uint64_t *timestamps;        // one per snapshot
  korva_measure_snapshot *snapshots;
};

// One measured interval in the result ring.
struct korva_measure_ring_entry {
  korva_measure_snapshot snapshot; // the start snapshot, with the end's event count
  uint64_t start_ts;
  uint64_t end_ts;
  uint64_t idle; // ticks between the previous entry's end and this start
  uint64_t batch_size;
  uint32_t frame;
  uint32_t batch_count;
  uint32_t event_index; // the interval's index within its log
  uint32_t primary_renderpass;
};

// The result ring: entries follow the two indices. Allocated zeroed by the driver with
// korva_measure_ring_bytes(buffer_size) bytes.
struct korva_measure_ring {
  uint32_t write_index;
  uint32_t read_index;
  korva_measure_ring_entry entries[];
};

static_assert(sizeof(void *) != 4 || sizeof(korva_measure_snapshot) == 56, "a snapshot is 56 bytes on 32-bit x86");
static_assert(sizeof(void *) != 4 || sizeof(korva_measure_ring_entry) == 104,
              "a ring entry is 104 bytes on 32-bit x86");
static_assert(sizeof(korva_measure_ring) == 8, "the ring's indices take 8 bytes");

inline size_t korva_measure_ring_bytes(uint32_t buffer_size)
{
  return sizeof(korva_measure_ring) + (size_t)buffer_size * sizeof(korva_measure_ring_entry);
}

// Called with each log after its results were taken.
typedef void (*korva_measure_release_fn)(ozk_measure_log *log);

// The measure state of one physical device.
struct korva_measure_state {
  korva_measure_config *config; // null when measuring is off
  korva_measure_release_fn release;
  uint32_t device_type; // 1 for an OpenGL device ("nogl" turns measuring off there); 0 here
  mtx_t mutex;
  korva_measure_link queued; // submitted logs awaiting results, in submission order
  korva_measure_ring *ring;
};

// Initialises the state, attaching the process-wide configuration when KORVA_MEASURE is set
// and valid (the variable is read and parsed at the first call in the process).
void korva_measure_setup(korva_measure_state *state);

// Whether an event with these shader hashes starts a new interval in the log.
bool korva_measure_state_changed(const ozk_measure_log *log, uint32_t vs, uint32_t tcs, uint32_t tes,
                                 uint32_t gs, uint32_t fs, uint32_t cs, uint32_t ms, uint32_t ts);

// The transition to frame f: the frame range and the control FIFO's commands.
void korva_measure_poll_control_fifo(uint32_t frame);

// Copies a finished log's intervals into the ring. Called with the state's mutex held.
void korva_measure_push_results(korva_measure_state *state, ozk_measure_log *log);

// Gathers the finished logs and prints what the ring allows, under the state's mutex.
void korva_measure_collect_results(korva_measure_state *state, const korva_device_info *devinfo);

const char *korva_measure_snapshot_name(uint32_t type);

// The list of logs awaiting results (used with the state's mutex held).
inline void korva_measure_list_init(korva_measure_link *head)
{
  head->prev = head;
  head->next = head;
}

inline void korva_measure_list_append(korva_measure_link *head, korva_measure_link *link)
{
  link->prev = head->prev;
  link->next = head;
  head->prev->next = link;
  head->prev = link;
}

inline void korva_measure_list_remove(korva_measure_link *link)
{
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->prev = link->next = link;
}
