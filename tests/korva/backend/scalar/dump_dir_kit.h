// A scratch folder for the dump files of one test, removed afterwards, and the debug flags with
// the dump folder set for one test and cleared again.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "korva/devinfo/korva_debug.h"

struct scratch_dir {
  std::string path;
  scratch_dir() {
    const char *base = getenv("TEST_TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/pav_pass_dump_XXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(path))
      names.insert(std::filesystem::relative(e.path(), path).string());
    return names;
  }
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The debug flags and the dump folder for one test, restored afterwards.
struct dump_env {
  explicit dump_env(const char *debug, const char *dir) {
    debug ? setenv("KORVA_DEBUG", debug, 1) : unsetenv("KORVA_DEBUG");
    dir ? setenv("KORVA_SHADER_OPTIMIZER_PATH", dir, 1) : unsetenv("KORVA_SHADER_OPTIMIZER_PATH");
    korva_debug_init_once();
    korva_debug_read_env();
  }
  ~dump_env() {
    unsetenv("KORVA_DEBUG");
    unsetenv("KORVA_SHADER_OPTIMIZER_PATH");
    korva_debug_read_env();
  }
};
