#include "util/threads/job_queue.h"

#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "util/log/log.h"
#include "util/mem/memctx.h"
#include "util/os/cpu_detect.h"
#include "util/os/exit_handler.h"
#include "util/threads/futex.h"
#include "util/os/process_name.h"
#include "util/threads/thread_helpers.h"

namespace {

// Rings grow by this many slots, while the jobs in them weigh at most max_total_size.
constexpr int32_t ring_growth = 8;
constexpr uint64_t max_total_size = 0x0FFFFFFF;

// A zeroed array of count elements from the queue's allocator (the process heap without one).
void *array_alloc(const util_jobqueue *queue, size_t count, size_t size)
{
  if (size && count > SIZE_MAX / size)
    return nullptr;
  void *p = memctx_allocator_realloc(queue->allocator, nullptr, count * size);
  if (p)
    memset(p, 0, count * size);
  return p;
}

void array_free(const util_jobqueue *queue, void *p)
{
  memctx_allocator_free(queue->allocator, p);
}

// The list of live queues, newest last.
util_jobqueue_link live_queues;
mtx_t live_queues_lock;
once_flag live_queues_once = ONCE_FLAG_INIT;

void fence_signal(util_jobqueue_fence *fence)
{
  if (__atomic_exchange_n(&fence->value, 0, __ATOMIC_RELEASE) == 2)
    util_futex_wake(&fence->value, 0x7fffffff);
}

util_jobqueue *queue_of_link(util_jobqueue_link *link)
{
  return reinterpret_cast<util_jobqueue *>(reinterpret_cast<char *>(link) - offsetof(util_jobqueue, link));
}

void set_queue_name(util_jobqueue *queue, const char *name)
{
  const char *process = util_process_name();
  int name_len = (int)std::min<size_t>(strlen(name), 13);
  int k = process ? std::min((int)std::min<size_t>(strlen(process), 12), 12 - name_len) : 0;
  if (k > 0)
    snprintf(queue->name, sizeof(queue->name), "%.*s:%s", k, process, name);
  else
    snprintf(queue->name, sizeof(queue->name), "%s", name);
}

// Runs a job that will not execute: its fence is signalled and its cleanup runs.
void retire_unexecuted(const util_jobqueue_job &job, int thread_index)
{
  if (job.fence)
    fence_signal(job.fence);
  if (job.cleanup)
    job.cleanup(job.job, job.global_data, thread_index);
}

// The sequence number of the job at the read index.
uint32_t next_seq_locked(const util_jobqueue *queue)
{
  return queue->added - (uint32_t)queue->queued;
}

// Whether sequence number a comes at or after b (numbers wrap; fewer than 2^31 jobs are ever
// outstanding).
bool seq_at_or_after(uint32_t a, uint32_t b)
{
  return (int32_t)(a - b) >= 0;
}

// Recomputes done_below after a job finished: the lowest number still in the ring or running.
// Wakes the finish calls asleep on it. Called with the lock held.
void update_done_locked(util_jobqueue *queue)
{
  uint32_t done = next_seq_locked(queue);
  for (uint32_t i = 0; i < queue->max_threads; i++)
    if (queue->running[i].busy && !seq_at_or_after(queue->running[i].seq, done))
      done = queue->running[i].seq;
  if (done == __atomic_load_n(&queue->done_below, __ATOMIC_RELAXED))
    return;
  // Sequentially consistent with the sleepers' count: a finish either sees the new value before it
  // sleeps or is counted here and woken.
  __atomic_store_n(&queue->done_below, done, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&queue->finish_sleepers, __ATOMIC_SEQ_CST) != 0)
    util_futex_wake(&queue->done_below, 0x7fffffff);
}

// Takes the job at the read index out of the ring; the worker of the index is busy with it from
// now on. Called with the lock held and queued > 0.
util_jobqueue_job take_job_locked(util_jobqueue *queue, int thread_index)
{
  queue->running[thread_index] = {next_seq_locked(queue), true};
  util_jobqueue_job job = queue->ring[queue->read_idx];
  queue->ring[queue->read_idx] = util_jobqueue_job{};
  // Stored atomically: idle workers poll it without the lock before they sleep.
  __atomic_store_n(&queue->queued, queue->queued - 1, __ATOMIC_RELAXED);
  queue->read_idx = (queue->read_idx + 1) % queue->ring_size;
  if (job.job)
    queue->total_size -= job.size;
  cnd_signal(&queue->has_space);
  return job;
}

// The worker of the index is done with its job.
void job_done_locked(util_jobqueue *queue, int thread_index)
{
  queue->running[thread_index].busy = false;
  update_done_locked(queue);
}

// Cancels every queued job of a stopped queue, without executing it. Callbacks run unlocked, so
// that a cleanup may use the queue; called and returns with the lock held.
void cancel_queued_locked(util_jobqueue *queue, int thread_index)
{
  while (queue->queued > 0) {
    util_jobqueue_job job = take_job_locked(queue, thread_index);
    if (job.job) {
      mtx_unlock(&queue->lock);
      retire_unexecuted(job, thread_index);
      mtx_lock(&queue->lock);
    }
    job_done_locked(queue, thread_index);
  }
  queue->read_idx = queue->write_idx;
  // Producers waiting for space find the queue stopped.
  cnd_broadcast(&queue->has_space);
}

void set_all_cpus_affinity(void)
{
  const util_cpu_caps *caps = util_cpu_caps_get();
  util_cpu_mask mask = {};
  for (unsigned i = 0; i < caps->num_cpu_mask_bits && i < UTIL_MAX_CPUS; i++)
    mask[i / 32] |= 1u << (i % 32);
  util_thread_set_affinity(thrd_current(), mask, nullptr, caps->num_cpu_mask_bits);
}

// How many times an idle worker polls the ring before it sleeps on the condition: a job that
// follows soon after the last one (a burst of stores) is then taken without the sleep and the
// wake-up, which cost more than such a job.
constexpr int worker_spins = 2000;

void poll_for_jobs(util_jobqueue *queue)
{
  for (int i = 0; i < worker_spins && __atomic_load_n(&queue->queued, __ATOMIC_ACQUIRE) == 0; i++)
    __builtin_ia32_pause();
}

// The queue whose job this thread is running, if any: a finish called from such a job cannot
// wait for it.
static thread_local const util_jobqueue *running_queue;

int util_jobqueue_worker_main(void *arg)
{
  const auto *start = static_cast<const util_jobqueue_worker_start *>(arg);
  util_jobqueue *queue = start->queue;
  const int index = start->index;

  if (queue->flags & UTIL_JOBQUEUE_FLAG_ALL_CPUS)
    set_all_cpus_affinity();
  if (queue->flags & UTIL_JOBQUEUE_FLAG_LOW_PRIORITY)
    setpriority(PRIO_PROCESS, (id_t)gettid(), 19);
  if (queue->name[0]) {
    char name[16];
    snprintf(name, sizeof(name), "%s%i", queue->name, index);
    util_thread_set_name(name);
  }

  mtx_lock(&queue->lock);
  for (;;) {
    if ((uint32_t)index < queue->num_threads && queue->queued == 0) {
      mtx_unlock(&queue->lock);
      poll_for_jobs(queue);
      mtx_lock(&queue->lock);
    }
    while ((uint32_t)index < queue->num_threads && queue->queued == 0)
      cnd_wait(&queue->has_jobs, &queue->lock);
    if ((uint32_t)index >= queue->num_threads)
      break;
    util_jobqueue_job job = take_job_locked(queue, index);
    mtx_unlock(&queue->lock);
    if (job.job) {
      running_queue = queue;
      job.execute(job.job, job.global_data, index);
      running_queue = nullptr;
      if (job.fence)
        fence_signal(job.fence);
      if (job.cleanup)
        job.cleanup(job.job, job.global_data, index);
    }
    mtx_lock(&queue->lock);
    job_done_locked(queue, index);
  }

  // Leaving, with the lock held. A stopped queue cancels what is still queued.
  if (queue->num_threads == 0)
    cancel_queued_locked(queue, index);
  mtx_unlock(&queue->lock);
  return 0;
}

// Places a job in the ring, growing the ring or waiting for space when it is full. Called and
// returns with the lock held. False when the queue stopped while waiting: the job is not queued.
bool enqueue_locked(util_jobqueue *queue, const util_jobqueue_job &job)
{
  if (queue->queued == queue->ring_size && (queue->flags & UTIL_JOBQUEUE_FLAG_GROWABLE) &&
      (uint64_t)queue->total_size + job.size <= max_total_size) {
    const int32_t old_size = queue->ring_size;
    auto *ring = static_cast<util_jobqueue_job *>(
        array_alloc(queue, (size_t)old_size + ring_growth, sizeof(util_jobqueue_job)));
    if (ring) {
      for (int32_t i = 0; i < old_size; i++)
        ring[i] = queue->ring[(queue->read_idx + i) % old_size];
      array_free(queue, queue->ring);
      queue->ring = ring;
      queue->ring_size = old_size + ring_growth;
      queue->read_idx = 0;
      queue->write_idx = old_size;
    }
  }
  while (queue->queued == queue->ring_size && queue->num_threads != 0)
    cnd_wait(&queue->has_space, &queue->lock);
  if (queue->num_threads == 0)
    return false;

  queue->ring[queue->write_idx] = job;
  queue->added++;
  queue->write_idx = (queue->write_idx + 1) % queue->ring_size;
  __atomic_store_n(&queue->queued, queue->queued + 1, __ATOMIC_RELEASE);
  queue->total_size += job.size;
  cnd_signal(&queue->has_jobs);
  return true;
}

void join_workers(util_jobqueue *queue, uint32_t first, uint32_t end)
{
  for (uint32_t i = first; i < end; i++)
    thrd_join(queue->threads[i], nullptr);
}

// Waits until the thread count may change: no shrink is joining workers (their slots in the
// handle array must not be reused before the join). Called and returns with the lock held.
void wait_thread_count_free_locked(util_jobqueue *queue)
{
  if (!queue->joining)
    return;
  queue->resize_waiters++;
  while (queue->joining)
    cnd_wait(&queue->sync_done, &queue->lock);
  if (--queue->resize_waiters == 0)
    cnd_broadcast(&queue->sync_done);
}

// Starts workers num_threads .. count - 1. A worker that cannot be made lowers the thread count to
// the number of workers that exist. Called with the lock held.
void start_workers_locked(util_jobqueue *queue, uint32_t count)
{
  const uint32_t old = queue->num_threads;
  queue->num_threads = count;
  for (uint32_t i = old; i < count; i++) {
    queue->starts[i] = {queue, (int)i};
    if (util_thread_create_masked(&queue->threads[i], util_jobqueue_worker_main, &queue->starts[i]) != thrd_success) {
      queue->num_threads = i;
      break;
    }
    if (queue->flags & UTIL_JOBQUEUE_FLAG_LOW_PRIORITY) {
      struct sched_param param = {};
      param.sched_priority = 0;
      pthread_setschedparam(queue->threads[i], SCHED_BATCH, &param);
    }
  }
}

// Stops the workers of a queue whose lock is held and joins them; returns with the lock released.
// A finish or a shrink in progress completes first, and a resize waiting for them gets its turn.
void stop_workers_locked(util_jobqueue *queue)
{
  while (queue->finishing != 0 || queue->joining || queue->resize_waiters != 0)
    cnd_wait(&queue->sync_done, &queue->lock);
  const uint32_t n = queue->num_threads;
  if (n == 0) {
    mtx_unlock(&queue->lock);
    return;
  }
  queue->num_threads = 0;
  cnd_broadcast(&queue->has_jobs);
  mtx_unlock(&queue->lock);
  join_workers(queue, 0, n);
}

void release_queue(util_jobqueue *queue)
{
  cnd_destroy(&queue->sync_done);
  cnd_destroy(&queue->has_space);
  cnd_destroy(&queue->has_jobs);
  mtx_destroy(&queue->lock);
  array_free(queue, queue->ring);
  array_free(queue, queue->threads);
  array_free(queue, queue->running);
  array_free(queue, queue->starts);
  memset(queue, 0, sizeof(*queue));
}

} // namespace

static void util_jobqueue_list_init_once(void)
{
  live_queues.next = live_queues.prev = &live_queues;
  mtx_init(&live_queues_lock, mtx_plain);
  util_exit_handler_add(util_jobqueue_kill_all);
}

bool util_jobqueue_init(util_jobqueue *queue, const char *name, int ring_size, unsigned max_threads,
                        unsigned flags, void *global_data, const memctx_allocator *allocator)
{
  memset(queue, 0, sizeof(*queue));
  queue->allocator = allocator;
  set_queue_name(queue, name);
  queue->grow_threads = true;
  queue->flags = flags;
  queue->max_threads = max_threads;
  queue->ring_size = ring_size;
  queue->global_data = global_data;

  if (ring_size <= 0 || max_threads == 0) {
    memset(queue, 0, sizeof(*queue));
    return false;
  }
  mtx_init(&queue->lock, mtx_plain);
  cnd_init(&queue->has_jobs);
  cnd_init(&queue->has_space);
  cnd_init(&queue->sync_done);
  queue->ring = static_cast<util_jobqueue_job *>(
      array_alloc(queue, (size_t)ring_size, sizeof(util_jobqueue_job)));
  queue->threads = static_cast<thrd_t *>(array_alloc(queue, max_threads, sizeof(thrd_t)));
  queue->running = static_cast<util_jobqueue_running *>(
      array_alloc(queue, max_threads, sizeof(util_jobqueue_running)));
  queue->starts = static_cast<util_jobqueue_worker_start *>(
      array_alloc(queue, max_threads, sizeof(util_jobqueue_worker_start)));
  if (!queue->ring || !queue->threads || !queue->running || !queue->starts) {
    release_queue(queue);
    return false;
  }

  mtx_lock(&queue->lock);
  start_workers_locked(queue, 1);
  mtx_unlock(&queue->lock);
  if (queue->num_threads == 0) {
    release_queue(queue);
    return false;
  }

  call_once(&live_queues_once, util_jobqueue_list_init_once);
  mtx_lock(&live_queues_lock);
  queue->link.prev = live_queues.prev;
  queue->link.next = &live_queues;
  live_queues.prev->next = &queue->link;
  live_queues.prev = &queue->link;
  mtx_unlock(&live_queues_lock);
  return true;
}

void util_jobqueue_set_thread_count(util_jobqueue *queue, unsigned count, bool locked)
{
  count = std::min(count, queue->max_threads);
  if (count == 0)
    count = 1;

  if (!locked)
    mtx_lock(&queue->lock);
  wait_thread_count_free_locked(queue);
  const uint32_t old = queue->num_threads;
  if (old == 0) {
    // A stopped queue stays stopped: its handles are joined, or being joined, by whoever stopped it.
  } else if (count < old) {
    // Until the stopped workers are joined, nothing may start a worker in their slots.
    queue->num_threads = count;
    queue->joining = true;
    cnd_broadcast(&queue->has_jobs);
    mtx_unlock(&queue->lock);
    join_workers(queue, count, old);
    mtx_lock(&queue->lock);
    queue->joining = false;
    cnd_broadcast(&queue->sync_done);
  } else if (count > old) {
    start_workers_locked(queue, count);
  }
  if (!locked)
    mtx_unlock(&queue->lock);
}

void util_jobqueue_add(util_jobqueue *queue, void *job, util_jobqueue_fence *fence,
                       util_jobqueue_execute_fn execute, util_jobqueue_execute_fn cleanup, uint32_t size)
{
  const util_jobqueue_job entry = {job, queue->global_data, size, fence, execute, cleanup};
  mtx_lock(&queue->lock);
  // A stopped queue drops the job, and so does every queue for a null job, which would read as a
  // free slot and never run nor signal its fence. The owner still gets the cleanup.
  if (queue->num_threads == 0 || !job) {
    mtx_unlock(&queue->lock);
    if (cleanup)
      cleanup(job, entry.global_data, 0);
    return;
  }
  if (fence)
    __atomic_store_n(&fence->value, 1, __ATOMIC_RELAXED);
  // No worker is added while a shrink joins its workers.
  if (queue->queued > 0 && queue->grow_threads && queue->num_threads < queue->max_threads && !queue->joining)
    util_jobqueue_set_thread_count(queue, queue->num_threads + 1, true);
  if (!enqueue_locked(queue, entry)) {
    // The queue stopped while the job waited for space: cancelled like the jobs in the ring.
    mtx_unlock(&queue->lock);
    retire_unexecuted(entry, 0);
    return;
  }
  mtx_unlock(&queue->lock);
}

// How many times a finish polls done_below before it sleeps: a few tiny jobs are then waited
// for without the sleep and the wake-up.
constexpr int finish_spins = 2000;

static void wait_done(util_jobqueue *queue, uint32_t target)
{
  for (int i = 0; i < finish_spins; i++) {
    if (seq_at_or_after(__atomic_load_n(&queue->done_below, __ATOMIC_ACQUIRE), target))
      return;
    __builtin_ia32_pause();
  }
  __atomic_fetch_add(&queue->finish_sleepers, 1, __ATOMIC_SEQ_CST);
  for (;;) {
    const uint32_t done = __atomic_load_n(&queue->done_below, __ATOMIC_SEQ_CST);
    if (seq_at_or_after(done, target))
      break;
    util_futex_wait(&queue->done_below, done, nullptr);
  }
  __atomic_fetch_sub(&queue->finish_sleepers, 1, __ATOMIC_SEQ_CST);
}

void util_jobqueue_finish(util_jobqueue *queue)
{
  // The caller's own job is among those queued before the call and ends only after it: a wait
  // would never end.
  if (running_queue == queue) {
    util_log_emit(UTIL_LOG_ERROR, "ZORN",
                  "util_jobqueue_finish called from a job of queue \"%s\", which it would wait for: returning at once",
                  queue->name);
    return;
  }
  mtx_lock(&queue->lock);
  // Every job queued before this point has a number below target; each is finished once
  // done_below reaches target, whichever worker ran it and however the workers changed since.
  const uint32_t target = queue->added;
  if (queue->num_threads == 0 || seq_at_or_after(__atomic_load_n(&queue->done_below, __ATOMIC_RELAXED), target)) {
    mtx_unlock(&queue->lock);
    return;
  }
  // A stop waits for this finish, which reads the queue until it returns.
  queue->finishing++;
  mtx_unlock(&queue->lock);
  wait_done(queue, target);
  mtx_lock(&queue->lock);
  if (--queue->finishing == 0)
    cnd_broadcast(&queue->sync_done);
  mtx_unlock(&queue->lock);
}

void util_jobqueue_destroy(util_jobqueue *queue)
{
  mtx_lock(&queue->lock);
  stop_workers_locked(queue);

  if (queue->link.next) {
    mtx_lock(&live_queues_lock);
    for (util_jobqueue_link *l = live_queues.prev; l != &live_queues; l = l->prev) {
      if (l == &queue->link) {
        l->prev->next = l->next;
        l->next->prev = l->prev;
        l->next = l->prev = nullptr;
        break;
      }
    }
    mtx_unlock(&live_queues_lock);
  }
  release_queue(queue);
}

// How many times a fence wait polls the fence before it sleeps: jobs that finish within a few
// microseconds are then waited for without the sleep and the wake-up, which cost more than
// the job itself.
constexpr int fence_spins = 2000;

void util_jobqueue_fence_wait(util_jobqueue_fence *fence)
{
  uint32_t value = __atomic_load_n(&fence->value, __ATOMIC_ACQUIRE);
  for (int i = 0; value == 1 && i < fence_spins; i++) {
    __builtin_ia32_pause();
    value = __atomic_load_n(&fence->value, __ATOMIC_ACQUIRE);
  }
  while (value != 0) {
    if (value != 2) {
      uint32_t expected = 1;
      if (!__atomic_compare_exchange_n(&fence->value, &expected, 2, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE) &&
          expected == 0)
        return;
    }
    util_futex_wait(&fence->value, 2, nullptr);
    value = __atomic_load_n(&fence->value, __ATOMIC_ACQUIRE);
  }
}

void util_jobqueue_kill_all(void)
{
  mtx_lock(&live_queues_lock);
  for (util_jobqueue_link *l = live_queues.prev; l != &live_queues; l = l->prev) {
    util_jobqueue *queue = queue_of_link(l);
    mtx_lock(&queue->lock);
    stop_workers_locked(queue);
  }
  mtx_unlock(&live_queues_lock);
}
