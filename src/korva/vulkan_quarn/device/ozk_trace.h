// The GPU trace glue: the device's trace collector and data source, timestamp buffers as BOs of
// the device's "utrace" recycler, timestamps and captures written by the generation's commands,
// and the per-submission flush that hands recorded trace points to the collector (copying on the
// GPU those of command buffers that may be submitted again).
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "vulkan/vulkan.h"

struct ozk_cmdbuf;
struct ozk_hw_queue;
struct ozk_kernel_bo;
struct ozk_logical_device;
struct vk_sync_obj;

// The trace data of one submission that carries trace points. The data source's record comes
// first: the collector's flush data points here.
struct ozk_trace_flush {
   korva_ds_flush_data ds;
   vk_sync_obj *sync;          // signalled by the submission; read-back waits for it
   ozk_hw_queue *queue;
   ozk_kernel_bo *batch_bo;    // the copy batch, null when nothing was copied
   ozk_reloc_table relocs;     // of the copy batch
   ozk_batch_cursor batch;
};

VkResult ozk_device_trace_init(ozk_logical_device *device);
void ozk_device_trace_finish(ozk_logical_device *device);

// Prepares the flush of a run's recorded trace points (*out), or sets *out to null when there is
// nothing to flush: the record, its sync and, for command buffers that may be submitted again, a
// copy batch that copies their timestamps into the record's own log. The run signals the sync
// itself when there is no copy batch; otherwise the copy batch, executed after the run, does.
VkResult ozk_queue_flush_traces(ozk_hw_queue *queue, uint32_t count, ozk_cmdbuf *const *cmds,
                                ozk_trace_flush **out);
// Once the run (and its copy batch) reached the kernel: hands the points over to the collector,
// which owns the record from then on and frees it after reading the timestamps back.
void ozk_trace_flush_hand_over(ozk_trace_flush *flush, uint32_t count, ozk_cmdbuf *const *cmds);
// A run that failed: the record is freed and its points stay where they were.
void ozk_trace_flush_discard(ozk_logical_device *device, ozk_trace_flush *flush);

// GPU timestamp ticks at frequency ticks per second as nanoseconds, exact where the plain 64-bit
// product ticks x 10^9 would overflow (past about 1.8 x 10^10 ticks).
uint64_t ozk_trace_ticks_to_ns(uint64_t ticks, uint64_t frequency);

// The trace stall bits of the driver's pending pipe-flush bits.
uint32_t ozk_trace_flags_from_pipe_bits(uint32_t bits);
