// KORVA_MEASURE hooks of the driver: per command buffer, intervals bounded by two GPU
// timestamps written into a "measure data" BO, each with a snapshot of what ran, handed to the
// measurement core at submission.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_measure.h"
#include "vulkan/vulkan.h"

struct ozk_cmdbuf;
struct ozk_kernel_bo;
struct ozk_logical_device;

// The core's log first, then what the driver keeps beside it.
struct ozk_cmd_measure {
   ozk_measure_log base;
   ozk_kernel_bo *bo; // batch_size timestamps of 8 bytes
   uint32_t capacity; // snapshots the log has room for
   uint32_t event_count;
};

VkResult ozk_measure_cmdbuf_init(ozk_cmdbuf *cmd);
void ozk_measure_cmdbuf_reset(ozk_cmdbuf *cmd);
void ozk_measure_cmdbuf_destroy(ozk_cmdbuf *cmd);
// Before every draw, dispatch, blit, clear or resolve; name null takes the type's name.
void ozk_measure_record_event(ozk_cmdbuf *cmd, uint32_t type, const char *name, uint32_t count);
void ozk_measure_close_batch(ozk_cmdbuf *cmd);
void ozk_measure_rendering_begins(ozk_cmdbuf *cmd);
void ozk_measure_warn_secondary(ozk_cmdbuf *primary, ozk_cmdbuf *secondary);
void ozk_measure_on_submit(ozk_cmdbuf *cmd);
void ozk_measure_on_acquire(ozk_logical_device *device);
