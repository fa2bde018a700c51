// The threads interface (thrd_, mtx_, cnd_, call_once, timespec_get) over POSIX threads.
#pragma once

#include <pthread.h>
#include <time.h>

#include <ctime>

// Result codes of the thread layer.
enum {
  thrd_success = 0,
  thrd_timedout = 1,
  thrd_error = 2,
  thrd_nomem = 4,
};

// Mutex types: plain or timed, optionally with the recursive bit added.
enum {
  mtx_plain = 1,
  mtx_recursive = 2,
  mtx_timed = 4,
};

typedef pthread_t thrd_t;
typedef pthread_mutex_t mtx_t;
typedef pthread_cond_t cnd_t;
typedef pthread_once_t once_flag;
typedef int (*thrd_start_t)(void *);

#define ONCE_FLAG_INIT PTHREAD_ONCE_INIT

int thrd_create(thrd_t *thread, thrd_start_t func, void *arg);
thrd_t thrd_current(void);
int thrd_join(thrd_t thread, int *result);

int mtx_init(mtx_t *mutex, int type);
int mtx_lock(mtx_t *mutex);
int mtx_unlock(mtx_t *mutex);
void mtx_destroy(mtx_t *mutex);

int cnd_init(cnd_t *cond);
int cnd_signal(cnd_t *cond);
int cnd_broadcast(cnd_t *cond);
int cnd_wait(cnd_t *cond, mtx_t *mutex);
void cnd_destroy(cnd_t *cond);

void call_once(once_flag *flag, void (*func)(void));

// Time bases of timespec_get. The C library declares timespec_get for TIME_UTC alone; the
// version of this layer knows every clock below, so the header routes the name to it (after
// <time.h> and <ctime> have declared the library's own).
#ifndef TIME_UTC
#define TIME_UTC 1
#endif
#ifndef TIME_MONOTONIC
#define TIME_MONOTONIC 2
#endif
#ifndef TIME_ACTIVE
#define TIME_ACTIVE 3
#endif
#ifndef TIME_THREAD_ACTIVE
#define TIME_THREAD_ACTIVE 4
#endif
#ifndef TIME_MONOTONIC_RAW
#define TIME_MONOTONIC_RAW 5
#endif

// Fills ts from the clock of the base; returns the base, or 0 for a null ts, an unknown base or a
// failed clock read.
int c11_timespec_get(struct timespec *ts, int base);
#define timespec_get c11_timespec_get
