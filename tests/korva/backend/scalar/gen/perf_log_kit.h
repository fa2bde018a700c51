// The compiler's performance log captured for a test, and the debug variables set for one test
// and read again afterwards.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korva/devinfo/korva_debug.h"

inline std::vector<std::string> perf_lines;

// A pav_shader_log_fn that keeps every line.
inline void record_perf(void *, unsigned *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  perf_lines.emplace_back(line);
}

inline bool logged(const std::string &text) {
  for (const std::string &l : perf_lines)
    if (l.find(text) != std::string::npos)
      return true;
  return false;
}

// KORVA_DEBUG and KORVA_SIMD_DEBUG for one test (null: unset).
struct simd_env {
  simd_env(const char *debug, const char *simd) {
    debug ? setenv("KORVA_DEBUG", debug, 1) : unsetenv("KORVA_DEBUG");
    simd ? setenv("KORVA_SIMD_DEBUG", simd, 1) : unsetenv("KORVA_SIMD_DEBUG");
    korva_debug_init_once();
    korva_debug_read_env();
  }
  ~simd_env() {
    unsetenv("KORVA_DEBUG");
    unsetenv("KORVA_SIMD_DEBUG");
    korva_debug_read_env();
  }
};
