// The driver's GPU tracepoints and the GPU trace data source.
//
// The tracepoints (descriptors, payloads and emitters, generated from korva_tracepoints.json)
// mark the work the driver records: command buffers, render passes, draws, dispatches,
// blit-engine operations and stalls. The recording code tests the category bit of
// korva_gpu_tracepoint_mask (KORVA_GPU_TRACEPOINT) and then calls the begin and end emitters
// with the command buffer's u_trace_log and the collector's enabled flags.
//
// The data source is the per-device and per-queue bookkeeping around the device's trace
// collector: identifiers for the device, its queues and their stages, per-submission flush data,
// and the locked hand-over of recorded logs to the collector.
#pragma once

#include <stdint.h>

#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_tracepoints_table.h"
#include "util/threads/futex.h"
#include "util/log/u_trace.h"

// The categories KORVA_GPU_TRACEPOINT enables (KORVA_GPU_TRACEPOINT_DEFAULT when unset); valid
// after korva_tracepoints_init_once.
extern uint64_t korva_gpu_tracepoint_mask;

// Computes the enable mask, once per process.
void korva_tracepoints_init_once(void);

// Where the blit-engine printers find the names of operations, shader pipelines and surface
// formats: the blit engine and the surface-layout library, which are built on this library, so
// the driver hands their lookups over at start-up. A lookup that is missing, or that has no name
// for a value, makes the printers print the value as a number. Format names are printed without
// their "QSF_FORMAT_" prefix.
struct korva_tp_name_lookups {
  const char *(*blorp_op_name)(uint32_t op);
  const char *(*blorp_shader_pipeline_name)(uint32_t pipeline);
  const char *(*format_name)(uint32_t format);
};

// Installs the lookups (the record must stay valid); null removes them.
void korva_tp_set_name_lookups(const korva_tp_name_lookups *lookups);

// A link of the device's list of queues.
struct korva_ds_link {
  korva_ds_link *prev;
  korva_ds_link *next;
};

// The trace data source of one device.
struct korva_ds_device {
  korva_device_info info;
  int fd;
  uint32_t api;
  uint32_t gpu_id;
  uint32_t gpu_clock_id;
  uint64_t device_id;
  util_futex_mutex lock; // serialises hand-overs and flushes to the collector
  u_trace_collector trace_context;
  korva_ds_link queues;
};

struct korva_ds_stage {
  uint64_t id;
};

#define KORVA_DS_STAGE_COUNT 10
#define KORVA_DS_QUEUE_NAME_SIZE 80

// The data source of one queue.
struct korva_ds_queue {
  korva_ds_link link;
  korva_ds_device *device;
  char name[KORVA_DS_QUEUE_NAME_SIZE];
  uint64_t queue_id;
  korva_ds_stage stages[KORVA_DS_STAGE_COUNT];
  uint64_t end_id;
};

// The trace data of one submission.
struct korva_ds_flush_data {
  korva_ds_queue *queue;
  u_trace_log trace;
  void *submission;
  uint32_t submission_no;
};

// Clears the record and fills in the device's identity; the collector is set up by the caller.
void korva_ds_device_setup(korva_ds_device *device, const korva_device_info *info, int fd, uint32_t gpu_id,
                           uint32_t api);
// Ends the device's trace output (u_trace_context_teardown of its collector).
void korva_ds_device_teardown(korva_ds_device *device);

// Clears the queue record, names it from the printf-style format (at most 79 characters kept)
// and gives it and its stages identifiers; appends it to the device's queues and returns it.
korva_ds_queue *korva_ds_queue_setup(korva_ds_device *device, korva_ds_queue *queue, const char *name_format, ...)
    __attribute__((format(printf, 3, 4)));

void korva_ds_trace_setup(korva_ds_flush_data *data, korva_ds_queue *queue, void *submission, uint32_t submission_no);
void korva_ds_trace_teardown(korva_ds_flush_data *data);

// Hands the log's content to the device's collector, under the device's lock.
void korva_ds_trace_flush(korva_ds_queue *queue, u_trace_log *log, korva_ds_flush_data *data, int32_t frame,
                          bool free_data);
// Queues the device's pending trace chunks for printing, under the device's lock.
void korva_ds_process_flushed(korva_ds_device *device, bool end_of_frame);
