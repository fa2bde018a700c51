// The process name and the executable path.
#pragma once

#include <stddef.h>

// ZORN_PROCESS_NAME, else the base name of the program's invocation name; computed once and
// kept until exit. Null when it could not be stored (or after it was released at exit).
const char *util_process_name(void);

// Writes the executable's path NUL-terminated into buf; returns its length, or 0 when it cannot
// be read or may have been truncated (the path fills the buffer exactly).
size_t util_process_exe_path(char *buf, size_t size);
