/*
 * Implements C11-style thread, mutex, condition and once calls on top of pthreads, folding the
 * pthread errors it reports into thrd_error. Starting a thread is a handshake: the creator puts a
 * start record on its own stack, the new thread copies it and sets a futex word, and the creator
 * returns only after it has seen that word. The function's int result travels inside pthread's
 * void pointer from the trampoline to thrd_join. The clock reader at the end shares no state with
 * the rest.
 */
#include "util/threads/threads.h"

#include "util/threads/futex.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

namespace {

// Lives on the creator's stack: the creator waits until the new thread has taken its copy, so that
// starting a thread takes nothing from the process heap.
struct thread_start {
  thrd_start_t func;
  void *arg;
  uint32_t taken; // futex word: 1 once the new thread has copied func and arg
};

int map_result(int r)
{
  return r == 0 ? thrd_success : thrd_error;
}

} // namespace

// Runs the thread's function, once it has told its creator that the start record may go.
static void *c11_thread_trampoline(void *p)
{
  auto *record = static_cast<thread_start *>(p);
  const thrd_start_t func = record->func;
  void *const arg = record->arg;
  // The release pairs with the acquire load in thrd_create. func and arg have to be copied before
  // this store, because the creator may then return and end the record's lifetime.
  __atomic_store_n(&record->taken, 1, __ATOMIC_RELEASE);
  util_futex_wake(&record->taken, 1);
  return reinterpret_cast<void *>(static_cast<intptr_t>(func(arg)));
}

int thrd_create(thrd_t *thread, thrd_start_t func, void *arg)
{
  thread_start start = {func, arg, 0};
  if (pthread_create(thread, nullptr, c11_thread_trampoline, &start) != 0)
    return thrd_error;
  // A loop, because a futex wait can return early. If the word is already 1 the wait is skipped,
  // so a wake sent before the creator sleeps is not missed.
  while (__atomic_load_n(&start.taken, __ATOMIC_ACQUIRE) == 0)
    util_futex_wait(&start.taken, 0, nullptr);
  return thrd_success;
}

thrd_t thrd_current(void)
{
  return pthread_self();
}

int thrd_join(thrd_t thread, int *result)
{
  void *value = nullptr;
  if (pthread_join(thread, &value) != 0)
    return thrd_error;
  if (result)
    *result = static_cast<int>(reinterpret_cast<intptr_t>(value));
  return thrd_success;
}

int mtx_init(mtx_t *mutex, int type)
{
  switch (type) {
  case mtx_plain:
  case mtx_timed:
    return map_result(pthread_mutex_init(mutex, nullptr));
  case mtx_plain | mtx_recursive:
  case mtx_timed | mtx_recursive: {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
      return thrd_error;
    int r = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (r == 0)
      r = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return map_result(r);
  }
  default:
    return thrd_error;
  }
}

int mtx_lock(mtx_t *mutex)
{
  return map_result(pthread_mutex_lock(mutex));
}

int mtx_unlock(mtx_t *mutex)
{
  return map_result(pthread_mutex_unlock(mutex));
}

void mtx_destroy(mtx_t *mutex)
{
  pthread_mutex_destroy(mutex);
}

int cnd_init(cnd_t *cond)
{
  return map_result(pthread_cond_init(cond, nullptr));
}

int cnd_signal(cnd_t *cond)
{
  return map_result(pthread_cond_signal(cond));
}

int cnd_broadcast(cnd_t *cond)
{
  return map_result(pthread_cond_broadcast(cond));
}

int cnd_wait(cnd_t *cond, mtx_t *mutex)
{
  return map_result(pthread_cond_wait(cond, mutex));
}

void cnd_destroy(cnd_t *cond)
{
  pthread_cond_destroy(cond);
}

void call_once(once_flag *flag, void (*func)(void))
{
  pthread_once(flag, func);
}

int c11_timespec_get(struct timespec *ts, int base)
{
  if (!ts)
    return 0;
  clockid_t clock;
  switch (base) {
  case TIME_UTC: clock = CLOCK_REALTIME; break;
  case TIME_MONOTONIC: clock = CLOCK_MONOTONIC; break;
  case TIME_ACTIVE: clock = CLOCK_PROCESS_CPUTIME_ID; break;
  case TIME_THREAD_ACTIVE: clock = CLOCK_THREAD_CPUTIME_ID; break;
  case TIME_MONOTONIC_RAW: clock = CLOCK_MONOTONIC_RAW; break;
  // The known bases start at 1, so 0 cannot be mistaken for a base.
  default: return 0;
  }
  if (clock_gettime(clock, ts) != 0)
    return 0;
  return base;
}
