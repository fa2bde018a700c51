// Queue submission: the runtime queue's driver hook cuts a submission's command buffers into
// runs that one kernel execbuffer can carry, and each run becomes one execbuffer with every BO
// the GPU touches, the relocation lists (or the addresses patched in place), the batches linked
// together and the sync objects. Small driver-made batches go through the one-shot path.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/runtime/sync/sync.h"

struct ozk_cmdbuf;
struct ozk_hw_queue;
struct ozk_query_pool_obj;

// One execbuffer for the command buffers (none: the trivial batch), waiting on the waits and
// signalling the signals.
VkResult ozk_queue_exec_cmdbufs(ozk_hw_queue *queue, uint32_t wait_count,
                                const vk_sync_wait_item *waits, uint32_t cmd_count,
                                ozk_cmdbuf *const *cmds, uint32_t signal_count,
                                const vk_sync_wait_item *signals, ozk_query_pool_obj *perf_pool,
                                uint32_t perf_pass);
// The hook stored in the runtime queue.
VkResult ozk_queue_driver_submit(vk_queue_obj *queue, vk_queue_submit_rec *submit);
// Copies the batch into a BO of the "batch" recycler, submits it and waits for it.
VkResult ozk_queue_run_oneshot_batch(ozk_hw_queue *queue, const ozk_batch_cursor *batch);
// QUARN_USERSPACE_RELOCS, read once per process (default true).
bool ozk_userspace_relocs_enabled(void);
// Replaces the process's setting (tests and benchmarks compare both ways in one process).
void ozk_userspace_relocs_override(bool enabled);
