// What a writer prints to a FILE, as a string: the dumps and listings the tests compare.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

template <typename Writer>
std::string stream_text(Writer &&write) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  write(f);
  fclose(f);
  std::string out(buf, size);
  free(buf);
  return out;
}
