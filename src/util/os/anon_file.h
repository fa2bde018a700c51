// Anonymous shared-memory files.
#pragma once

#include <stdint.h>

// A file descriptor (close-on-exec) of an anonymous file of size bytes: a memory file named name
// ("zorn-shared" when null), or, where memory files are not available, an unlinked file in the
// per-user runtime directory. -1 with errno set on failure.
int util_anon_file_create(uint64_t size, const char *name);
