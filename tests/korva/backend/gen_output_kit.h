// What the tests of both code generators use to look at a generator's output beyond the code:
// the debug-log lines through a captured callback, BLAKE3 digests as hex, a scratch directory
// for dumps and overrides, a command's output (b3sum), and a scope without compaction.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "korva/devinfo/korva_debug.h"
#include "util/os/blake3_digest.h"

inline std::string captured_log;
inline void capture_log(void *data, unsigned *id, const char *format, ...) {
  EXPECT_EQ(data, (void *)&captured_log);
  EXPECT_NE(id, nullptr);
  va_list args;
  va_start(args, format);
  char buf[512];
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  captured_log += buf;
}

inline std::string digest_hex(const uint8_t *bytes, uint32_t size) {
  uint8_t digest[UTIL_HASH32_SIZE];
  char hex[UTIL_HASH32_HEX_SIZE];
  util_blake3_digest(bytes, size, digest);
  util_hash32_to_hex(hex, digest);
  return hex;
}

struct scratch_dir {
  std::string path;
  scratch_dir() {
    const char *base = getenv("TEST_TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/pav_gen_XXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p)
    return out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof(buf), p))
    out.append(buf, n);
  pclose(p);
  return out;
}

struct no_compaction {
  no_compaction() {
    setenv("KORVA_DEBUG", "nocompact", 1);
    korva_debug_read_env();
  }
  ~no_compaction() {
    unsetenv("KORVA_DEBUG");
    korva_debug_read_env();
  }
};
