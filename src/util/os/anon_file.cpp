/*
 * Creates a shared-memory file that has no lasting name. It tries memfd_create first and, if that
 * fails, makes a temporary file in a per-user directory and unlinks it straight away. Both start
 * out empty, so the file is then grown to the requested size. The caller owns the returned
 * descriptor and closes it.
 */
#include "util/os/anon_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/os/env.h"
#include "util/log/log.h"

namespace {

constexpr const char *step_name = "get_or_create_user_temp_dir";

// The per-user runtime directory: XDG_RUNTIME_DIR, else a private directory under /tmp that is
// created when missing and must belong to this user. False (errno ENOENT, after an error message)
// when there is none to use.
bool get_or_create_user_temp_dir(char *dir, size_t size)
{
  const char *runtime = util_env_get("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    int n = snprintf(dir, size, "%s", runtime);
    // snprintf returns the length it needed, so n >= size means the path was cut and would name
    // some other place.
    if (n < 0 || (size_t)n >= size) {
      errno = ENOENT;
      return false;
    }
    return true;
  }

  const uid_t uid = getuid();
  int n = snprintf(dir, size, "/tmp/xdg-runtime-zorn-%ld", (long)uid);
  if (n < 0 || (size_t)n >= size) {
    errno = ENOENT;
    return false;
  }
  struct stat64 st;
  if (stat64(dir, &st) != 0) {
    // Only a missing directory leads on to mkdir. Other stat errors are logged first, because
    // errno is then replaced by ENOENT.
    if (errno != ENOENT) {
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "%s: stat %s failed: %s", step_name, dir, strerror(errno));
      errno = ENOENT;
      return false;
    }
    if (mkdir(dir, 0700) != 0) {
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "%s: mkdir %s failed: %s", step_name, dir, strerror(errno));
      errno = ENOENT;
      return false;
    }
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    util_log_emit(UTIL_LOG_ERROR, "ZORN", "%s: %s exists but is not a directory", step_name, dir);
    errno = ENOENT;
    return false;
  }
  if (st.st_uid != uid) {
    util_log_emit(UTIL_LOG_ERROR, "ZORN", "%s: %s exists but has wrong owner", step_name, dir);
    errno = ENOENT;
    return false;
  }
  return true;
}

int create_in_runtime_dir(const char *name)
{
  char dir[4096];
  if (!get_or_create_user_temp_dir(dir, sizeof(dir)))
    return -1;
  char path[4096];
  int n = snprintf(path, sizeof(path), "%s/zorn-shared-%s-XXXXXX", dir, name);
  if (n < 0 || (size_t)n >= sizeof(path)) {
    errno = ENOENT;
    return -1;
  }
  int fd = mkostemp64(path, O_CLOEXEC);
  if (fd < 0)
    return -1;
  // The open descriptor keeps the file alive; without the unlink its name would stay behind after
  // the last close.
  unlink(path);
  return fd;
}

} // namespace

int util_anon_file_create(uint64_t size, const char *name)
{
  if (!name)
    name = "zorn-shared";
  int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    fd = create_in_runtime_dir(name);
  if (fd < 0)
    return -1;
  if (ftruncate64(fd, (off64_t)size) != 0) {
    // close may change errno, so the ftruncate error is saved across it for the caller.
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}
