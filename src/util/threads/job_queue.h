// A bounded ring of jobs served by a pool of worker threads that grows on demand, with futex
// fences for completion.
#pragma once

#include <stdint.h>

#include "util/threads/threads.h"

struct memctx_allocator;

// A futex word owned by the submitter: 0 signalled, 1 pending, 2 pending with waiters. A zeroed
// fence reads as signalled.
struct util_jobqueue_fence {
  uint32_t value;
};

#define UTIL_JOBQUEUE_FLAG_LOW_PRIORITY 0x1u // nice 19 and SCHED_BATCH workers
#define UTIL_JOBQUEUE_FLAG_GROWABLE 0x2u     // a full ring grows instead of blocking the producer
#define UTIL_JOBQUEUE_FLAG_ALL_CPUS 0x4u     // workers may run on every CPU

// Callbacks get the job, the queue's global data and the index of the worker.
typedef void (*util_jobqueue_execute_fn)(void *job, void *global_data, int thread_index);

struct util_jobqueue_job {
  void *job; // null in a free slot
  void *global_data;
  uint32_t size;
  util_jobqueue_fence *fence;
  util_jobqueue_execute_fn execute;
  util_jobqueue_execute_fn cleanup; // or null
};

struct util_jobqueue_link {
  util_jobqueue_link *next;
  util_jobqueue_link *prev;
};

// What a worker thread starts from: its queue and its index (in the queue's own memory, so that
// starting a worker takes nothing from the process heap).
struct util_jobqueue;
struct util_jobqueue_worker_start {
  util_jobqueue *queue;
  int index;
};

// What one worker is busy with: the sequence number of the job it runs (see util_jobqueue).
struct util_jobqueue_running {
  uint32_t seq;
  bool busy;
};

struct util_jobqueue {
  char name[14];
  mtx_t lock;
  bool grow_threads;
  cnd_t has_jobs;
  cnd_t has_space;
  thrd_t *threads;
  uint32_t flags;
  int32_t queued;
  uint32_t max_threads;
  uint32_t num_threads; // workers wanted; 0 once the queue is stopping
  int32_t ring_size;
  int32_t write_idx;
  int32_t read_idx;
  uint32_t total_size;
  util_jobqueue_job *ring;
  void *global_data;
  util_jobqueue_link link; // in the list of live queues
  // The handle array's slots stay put while a shrink joins the workers it stopped: resizes wait
  // for sync_done, and so do stops, which also wait for the resizes still waiting and for the
  // finish calls in progress (they read the queue until they return).
  uint32_t finishing;      // finish calls in progress
  bool joining;            // a shrink is joining workers num_threads .. its old count - 1
  uint32_t resize_waiters; // set_thread_count calls waiting for the above to clear
  cnd_t sync_done;         // broadcast when one of the above drops to 0
  // Completion in order of queuing: every job placed in the ring gets the next sequence number
  // (added counts them), and done_below is the lowest number of a job not yet finished (one
  // still in the ring or running on a worker). A finish waits for done_below to pass the jobs
  // queued before it: a futex word, woken only while a finish sleeps on it.
  uint32_t added;
  util_jobqueue_running *running; // per worker index, the job it is running or cancelling
  util_jobqueue_worker_start *starts; // per worker index
  uint32_t done_below;            // atomic
  uint32_t finish_sleepers;       // atomic: finish calls asleep on done_below
  // Where the ring and the per-worker arrays live: an owner's allocator, which outlives the
  // queue (null: the process heap).
  const memctx_allocator *allocator;
};

// Starts the queue with one worker. False (and a zeroed record) when it cannot be started.
bool util_jobqueue_init(util_jobqueue *queue, const char *name, int ring_size, unsigned max_threads,
                        unsigned flags, void *global_data,
                        const memctx_allocator *allocator = nullptr);
// Queues a job. On a stopped queue, or when the job pointer is null (a null job marks a free ring
// slot), the job is dropped: its cleanup runs at once, its fence is not touched. Every job that is
// queued runs its cleanup after it ran or after it was cancelled.
void util_jobqueue_add(util_jobqueue *queue, void *job, util_jobqueue_fence *fence,
                       util_jobqueue_execute_fn execute, util_jobqueue_execute_fn cleanup, uint32_t size);
// Returns when every job queued before the call has finished (run, or cancelled by a stop, with
// its cleanup done). Needs no worker: jobs queued later, resizes and stops go on meanwhile.
// Called from a job of the same queue (which could never finish before it), it logs an error
// and returns at once without waiting.
void util_jobqueue_finish(util_jobqueue *queue);
// Stops and joins the workers (jobs still queued are cancelled: fences signalled, cleanups run,
// not executed) and releases the queue. A finish or a shrink in progress completes first.
void util_jobqueue_destroy(util_jobqueue *queue);
// Changes the number of workers, between 1 and the maximum. Waits while another shrink is in
// progress; does nothing on a stopped queue.
void util_jobqueue_set_thread_count(util_jobqueue *queue, unsigned count, bool locked);
// Returns when the fence is signalled.
void util_jobqueue_fence_wait(util_jobqueue_fence *fence);
// Stops and joins the workers of every live queue; the exit handler of the queues.
void util_jobqueue_kill_all(void);
