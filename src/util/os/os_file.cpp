#include "util/os/os_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int util_fd_dup_cloexec(int fd)
{
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy >= 0)
    return copy;
  if (errno != EINVAL)
    return -1;
  // A kernel without F_DUPFD_CLOEXEC: duplicate, then set the flag.
  copy = fcntl(fd, F_DUPFD, 3);
  if (copy < 0)
    return -1;
  int flags = fcntl(copy, F_GETFD);
  if (flags < 0 || fcntl(copy, F_SETFD, flags | FD_CLOEXEC) < 0) {
    close(copy);
    return -1;
  }
  return copy;
}

char *util_file_read_all(const char *path, size_t *size)
{
  int fd = open64(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;

  // Files in /proc and the like report a size of 0, so the size is only the first guess.
  size_t capacity = 64;
  struct stat64 st;
  if (fstat64(fd, &st) == 0 && st.st_size > 0 && (uint64_t)st.st_size < SIZE_MAX - 64)
    capacity = (size_t)st.st_size + 64;

  char *buf = static_cast<char *>(malloc(capacity));
  if (!buf) {
    close(fd);
    return nullptr;
  }

  size_t len = 0;
  for (;;) {
    if (capacity - len <= 1) {
      char *grown = capacity <= SIZE_MAX / 2 ? static_cast<char *>(realloc(buf, capacity * 2)) : nullptr;
      if (!grown) {
        free(buf);
        close(fd);
        return nullptr;
      }
      buf = grown;
      capacity *= 2;
    }
    ssize_t n = read(fd, buf + len, capacity - len - 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      break; // the bytes read so far are the result
    }
    if (n == 0)
      break;
    len += (size_t)n;
  }
  close(fd);

  char *shrunk = static_cast<char *>(realloc(buf, len + 1));
  if (!shrunk) {
    free(buf);
    return nullptr;
  }
  shrunk[len] = '\0';
  if (size)
    *size = len;
  return shrunk;
}
