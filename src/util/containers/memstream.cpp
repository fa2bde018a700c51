/*
 * Wraps open_memstream; closing flushes, so the caller's buffer and length are final only then.
 */
#include "util/containers/memstream.h"

bool util_memstream_open(util_memstream *mem, char **buffer, size_t *length)
{
   mem->f = open_memstream(buffer, length);
   return mem->f != nullptr;
}

bool util_memstream_close(util_memstream *mem)
{
   int r = fclose(mem->f);
   mem->f = nullptr;
   return r == 0;
}
