#include "util/os/exit_handler.h"

extern "C" {
// The handle of the object (executable or shared library) this code is linked into.
extern void *__dso_handle __attribute__((__visibility__("hidden")));
int __cxa_atexit(void (*fn)(void *), void *arg, void *dso);
}

static void run_exit_handler(void *fn)
{
  reinterpret_cast<void (*)(void)>(fn)();
}

bool util_exit_handler_add(void (*fn)(void))
{
  return __cxa_atexit(run_exit_handler, reinterpret_cast<void *>(fn), &__dso_handle) == 0;
}
