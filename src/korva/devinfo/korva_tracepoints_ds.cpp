// The GPU trace data source: device and queue records with their identifiers, per-submission
// flush data, and the locked hand-over of trace logs to the device's collector.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "korva/devinfo/korva_tracepoints.h"
#include "util/containers/hash_table.h"

namespace {

// Feeds the device, queue and stage identifiers of the whole process.
uint64_t next_id;

uint64_t take_ids(uint64_t count)
{
  return __atomic_fetch_add(&next_id, count, __ATOMIC_RELAXED);
}

// GPU ids from 192 on get a clock id of their own per process: the hash of a context name made
// of the GPU id and the process id.
constexpr uint32_t first_hashed_gpu_id = 192;
constexpr const char *context_prefix = "org.zorn.quarn.gpu-context";

uint32_t clock_id_of(uint32_t gpu_id)
{
  if (gpu_id < first_hashed_gpu_id)
    return (gpu_id & 0x3f) | 0x40;
  char name[64];
  snprintf(name, sizeof(name), "%s.%u.%d", context_prefix, gpu_id, (int)getpid());
  return util_xxh32_string(name) | 0x80000000u;
}

} // namespace

void korva_ds_device_setup(korva_ds_device *device, const korva_device_info *info, int fd, uint32_t gpu_id,
                           uint32_t api)
{
  memset(device, 0, sizeof(*device));
  device->gpu_id = gpu_id;
  device->gpu_clock_id = clock_id_of(gpu_id);
  device->fd = fd;
  device->info = *info;
  device->api = api;
  device->device_id = take_ids(1);
  device->queues.prev = &device->queues;
  device->queues.next = &device->queues;
}

void korva_ds_device_teardown(korva_ds_device *device)
{
  u_trace_context_teardown(&device->trace_context);
}

korva_ds_queue *korva_ds_queue_setup(korva_ds_device *device, korva_ds_queue *queue, const char *name_format, ...)
{
  memset(queue, 0, sizeof(*queue));
  queue->device = device;
  va_list args;
  va_start(args, name_format);
  vsnprintf(queue->name, sizeof(queue->name), name_format, args);
  va_end(args);

  const uint64_t first = take_ids(KORVA_DS_STAGE_COUNT + 2);
  queue->queue_id = first;
  for (uint32_t i = 0; i < KORVA_DS_STAGE_COUNT; i++)
    queue->stages[i].id = first + 1 + i;
  queue->end_id = first + KORVA_DS_STAGE_COUNT + 1;

  queue->link.prev = device->queues.prev;
  queue->link.next = &device->queues;
  device->queues.prev->next = &queue->link;
  device->queues.prev = &queue->link;
  return queue;
}

void korva_ds_trace_setup(korva_ds_flush_data *data, korva_ds_queue *queue, void *submission, uint32_t submission_no)
{
  memset(data, 0, sizeof(*data));
  data->queue = queue;
  data->submission = submission;
  data->submission_no = submission_no;
  u_trace_setup(&data->trace, &queue->device->trace_context);
}

void korva_ds_trace_teardown(korva_ds_flush_data *data)
{
  u_trace_teardown(&data->trace);
}

void korva_ds_trace_flush(korva_ds_queue *queue, u_trace_log *log, korva_ds_flush_data *data, int32_t frame,
                          bool free_data)
{
  korva_ds_device *device = queue->device;
  util_futex_mutex_lock(&device->lock);
  u_trace_hand_off(log, data, frame, free_data);
  util_futex_mutex_unlock(&device->lock);
}

void korva_ds_process_flushed(korva_ds_device *device, bool end_of_frame)
{
  util_futex_mutex_lock(&device->lock);
  u_trace_context_flush_pending(&device->trace_context, end_of_frame);
  util_futex_mutex_unlock(&device->lock);
}
