// A shared object that carries its own copy of the utility library, for the test that loads,
// uses and unloads it twice: the exit handlers bound to it must run at unload, while its code is
// still there, and leave nothing running.
#include <unistd.h>

#include "util/os/build_id.h"
#include "util/os/env.h"
#include "util/os/exit_handler.h"
#include "util/threads/job_queue.h"
#include "util/log/log.h"
#include "util/os/process_name.h"

namespace {

util_jobqueue queue;
int started;

void slow_execute(void *, void *, int)
{
  __atomic_store_n(&started, 1, __ATOMIC_RELEASE);
  usleep(200000);
}

void count_execute(void *job, void *, int)
{
  __atomic_fetch_add(static_cast<int *>(job), 1000, __ATOMIC_RELAXED);
}

void count_cleanup(void *job, void *, int)
{
  __atomic_fetch_add(static_cast<int *>(job), 1, __ATOMIC_RELAXED);
}

// Runs after the queues' own exit handler has stopped the worker: the queue finds no threads and
// only releases its memory.
void destroy_queue_at_exit(void)
{
  util_jobqueue_destroy(&queue);
}

} // namespace

// Uses every process-wide cache and leaves a queue running with queued jobs; each job adds 1 to
// *counter in its cleanup and 1000 when it executes. Returns the number of jobs queued.
extern "C" __attribute__((visibility("default"))) int reload_probe_run(int *counter)
{
  util_env_get_cached("HOME");
  util_env_get_cached("ZORN_RELOAD_PROBE_UNSET");
  util_process_name();
  util_log_emit(UTIL_LOG_DEBUG, "ZORN", "dropped below the default level");
  util_exit_handler_add(destroy_queue_at_exit);
  if (!util_jobqueue_init(&queue, "reload", 8, 1, UTIL_JOBQUEUE_FLAG_LOW_PRIORITY, nullptr))
    return -1;
  __atomic_store_n(&started, 0, __ATOMIC_RELAXED);
  util_jobqueue_add(&queue, counter, nullptr, slow_execute, count_cleanup, 1);
  while (!__atomic_load_n(&started, __ATOMIC_ACQUIRE))
    usleep(100);
  for (int i = 0; i < 4; i++)
    util_jobqueue_add(&queue, counter, nullptr, count_execute, count_cleanup, 1);
  return 5;
}

extern "C" __attribute__((visibility("default"))) const util_build_id_note *reload_probe_build_id(void)
{
  return util_build_id_find(reinterpret_cast<const void *>(&reload_probe_run));
}
