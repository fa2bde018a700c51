// util_memstream: a standard I/O stream that writes into a growing memory buffer.
#pragma once

#include <cstddef>
#include <cstdio>

struct util_memstream {
   FILE *f;
};

// Opens the stream on the caller's buffer pointer and length; false when it cannot be opened.
bool util_memstream_open(util_memstream *mem, char **buffer, size_t *length);
// Closes the stream; the caller's buffer and length then hold the finished, NUL-terminated
// text, which the caller releases with free. False when the final flush failed.
bool util_memstream_close(util_memstream *mem);
