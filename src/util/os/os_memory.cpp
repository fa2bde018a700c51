/*
 * Answers memory queries from sysconf and /proc/meminfo, writing the result only on success.
 */
#include "util/os/os_memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "util/os/os_file.h"

bool util_sys_total_memory(uint64_t *bytes)
{
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for an unknown value, which must not reach the unsigned multiplication.
  if (pages <= 0 || page_size <= 0)
    return false;
  *bytes = (uint64_t)pages * (uint64_t)page_size;
  return true;
}

bool util_sys_available_memory(uint64_t *bytes)
{
  char *meminfo = util_file_read_all("/proc/meminfo", nullptr);
  if (!meminfo)
    return false;
  bool found = false;
  const char *line = strstr(meminfo, "MemAvailable:");
  unsigned long long kib;
  // The file counts in units of 1024 bytes: "MemAvailable: 2048 kB" yields 2097152.
  if (line && sscanf(line, "MemAvailable: %llu", &kib) == 1) {
    *bytes = (uint64_t)kib * 1024;
    found = true;
  }
  free(meminfo);
  return found;
}

bool util_sys_page_size(uint64_t *bytes)
{
  long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0)
    return false;
  *bytes = (uint64_t)page_size;
  return true;
}
