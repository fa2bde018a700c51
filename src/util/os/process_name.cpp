#include "util/os/process_name.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "util/os/env.h"
#include "util/os/exit_handler.h"
#include "util/threads/threads.h"

namespace {

char *process_name;
bool process_name_ready;
once_flag process_name_once = ONCE_FLAG_INIT;

const char *after_last(const char *text, char c)
{
  const char *p = strrchr(text, c);
  return p ? p + 1 : text;
}

// The base name of the invocation name. When the invocation name is a path that begins with the
// resolved executable path, the executable's own base name is taken (the invocation name may carry
// more after the path).
char *name_from_invocation(const char *invocation)
{
  if (strchr(invocation, '/')) {
    char *exe = realpath("/proc/self/exe", nullptr);
    if (exe) {
      char *name = nullptr;
      if (strncmp(invocation, exe, strlen(exe)) == 0)
        name = strdup(after_last(exe, '/'));
      free(exe);
      if (name)
        return name;
      // A failed copy here falls back to the invocation name below.
    }
    return strdup(after_last(invocation, '/'));
  }
  return strdup(after_last(invocation, '\\'));
}

} // namespace

static void util_process_name_free_at_exit(void)
{
  char *name = __atomic_exchange_n(&process_name, nullptr, __ATOMIC_ACQ_REL);
  free(name);
}

static void util_process_name_init_once(void)
{
  const char *override = util_env_get("ZORN_PROCESS_NAME");
  char *name = override ? strdup(override) : name_from_invocation(program_invocation_name);
  if (name) {
    __atomic_store_n(&process_name, name, __ATOMIC_RELEASE);
    util_exit_handler_add(util_process_name_free_at_exit);
  }
  __atomic_store_n(&process_name_ready, true, __ATOMIC_RELEASE);
}

const char *util_process_name(void)
{
  if (!__atomic_load_n(&process_name_ready, __ATOMIC_ACQUIRE))
    call_once(&process_name_once, util_process_name_init_once);
  return __atomic_load_n(&process_name, __ATOMIC_ACQUIRE);
}

size_t util_process_exe_path(char *buf, size_t size)
{
  static const char *const links[] = {"/proc/self/exe", "/proc/curproc/exe", "/proc/curproc/file"};
  if (size == 0)
    return 0;
  for (const char *link : links) {
    ssize_t n = readlink(link, buf, size);
    if (n < 1)
      continue;
    if ((size_t)n >= size)
      return 0;
    buf[n] = '\0';
    return (size_t)n;
  }
  return 0;
}
