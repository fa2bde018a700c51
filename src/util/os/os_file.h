// File-descriptor duplication and whole-file reading.
#pragma once

#include <stddef.h>

// A copy of fd numbered 3 or above with close-on-exec set, or -1.
int util_fd_dup_cloexec(int fd);

// The whole content of the file plus a terminating NUL, in a heap buffer the caller frees with
// free(); its length is stored through size when given. Null on failure.
char *util_file_read_all(const char *path, size_t *size);
