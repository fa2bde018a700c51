// Helpers of the shader disk cache tests: temporary cache homes, environment settings that
// are undone at the end of a test, child processes, deterministic payloads and file fields.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "subprocess.h"

namespace cache_test {

// Sets and unsets environment variables, restoring the previous values when destroyed.
class EnvGuard {
 public:
   EnvGuard() = default;
   EnvGuard(const EnvGuard &) = delete;
   EnvGuard &operator=(const EnvGuard &) = delete;
   ~EnvGuard()
   {
      for (auto &[name, old] : saved_) {
         if (old)
            setenv(name.c_str(), old->c_str(), 1);
         else
            unsetenv(name.c_str());
      }
   }
   void set(const std::string &name, const std::string &value)
   {
      remember(name);
      setenv(name.c_str(), value.c_str(), 1);
   }
   void unset(const std::string &name)
   {
      remember(name);
      unsetenv(name.c_str());
   }

 private:
   void remember(const std::string &name)
   {
      if (saved_.count(name))
         return;
      const char *old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
   }
   std::map<std::string, std::optional<std::string>> saved_;
};

inline void remove_all(const std::string &path)
{
   struct stat st;
   if (lstat(path.c_str(), &st) != 0)
      return;
   if (S_ISDIR(st.st_mode)) {
      if (DIR *dir = opendir(path.c_str())) {
         while (struct dirent *e = readdir(dir)) {
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
               remove_all(path + "/" + e->d_name);
         }
         closedir(dir);
      }
      rmdir(path.c_str());
   } else {
      unlink(path.c_str());
   }
}

// A fresh directory under the system's temporary directory, removed when destroyed.
class TempDir {
 public:
   TempDir()
   {
      const char *tmp = getenv("TMPDIR");
      std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorn_cache_test_XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()))
         path_ = buf.data();
   }
   ~TempDir() { remove_all(path_); }
   const std::string &path() const { return path_; }
   std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
   std::string path_;
};

// The environment of one cache test: every cache variable cleared, the cache base directory
// in a fresh temporary directory (through XDG_CACHE_HOME, the default location).
class CacheHome {
 public:
   CacheHome()
   {
      static const char *const vars[] = {
         "ZORN_SHADER_CACHE_DIR", "ZORN_GLSL_CACHE_DIR", "ZORN_SHADER_CACHE_DISABLE",
         "ZORN_GLSL_CACHE_DISABLE", "ZORN_GLSL_DISABLE_IO_OPT", "ZORN_SHADER_CACHE_MAX_SIZE",
         "ZORN_GLSL_CACHE_MAX_SIZE", "ZORN_DISK_CACHE_SINGLE_FILE", "ZORN_DISK_CACHE_DATABASE",
         "ZORN_DISK_CACHE_MULTI_FILE", "ZORN_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ",
         "ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS", "ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST",
         "ZORN_DISK_CACHE_DATABASE_NUM_PARTS", "ZORN_SHADER_CACHE_SHOW_STATS"};
      for (const char *v : vars)
         env.unset(v);
      env.set("XDG_CACHE_HOME", dir.path());
   }
   std::string path(const std::string &name) const { return dir / name; }

   TempDir dir;
   EnvGuard env;
};

// Runs fn in a child process and returns its exit status (fn's result), or -1 when the child
// died of a signal. gtest assertions in the child do not reach the parent: report through the
// result.
inline int run_in_child(const std::function<int()> &fn)
{
   fflush(stdout);
   fflush(stderr);
   const pid_t pid = fork();
   if (pid == 0)
      _exit(fn());
   int status = 0;
   if (pid < 0 || waitpid(pid, &status, 0) != pid)
      return -1;
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A deterministic payload for a seed: its length and bytes both follow from the seed, and the
// bytes compress somewhat (a repeated pattern with noise).
inline std::vector<uint8_t> payload_for(uint32_t seed, size_t min_size = 16, size_t spread = 3000)
{
   uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
   auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
   };
   const size_t size = min_size + (size_t)(next() % (spread + 1));
   std::vector<uint8_t> v(size);
   for (size_t i = 0; i < size; i++)
      v[i] = (i % 7 == 0) ? (uint8_t)next() : (uint8_t)(i * 31 + seed);
   return v;
}

inline std::vector<uint8_t> read_file(const std::string &path)
{
   const std::string text = util_test::file_text(path);
   return std::vector<uint8_t>(text.begin(), text.end());
}

inline bool write_file(const std::string &path, const void *data, size_t size)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      return false;
   const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
   return fclose(f) == 0 && ok;
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
   return write_file(path, bytes.data(), bytes.size());
}

inline bool file_exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

inline int64_t file_size(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

// Little-endian fields of file bytes, read and patched independently of the code under test.
inline uint32_t u32_at(const std::vector<uint8_t> &v, size_t off)
{
   return (uint32_t)v[off] | (uint32_t)v[off + 1] << 8 | (uint32_t)v[off + 2] << 16 |
          (uint32_t)v[off + 3] << 24;
}

inline uint64_t u64_at(const std::vector<uint8_t> &v, size_t off)
{
   return (uint64_t)u32_at(v, off) | (uint64_t)u32_at(v, off + 4) << 32;
}

inline void put_u32_at(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
   for (int i = 0; i < 4; i++)
      v[off + i] = (uint8_t)(x >> (8 * i));
}

inline void put_u64_at(std::vector<uint8_t> &v, size_t off, uint64_t x)
{
   for (int i = 0; i < 8; i++)
      v[off + i] = (uint8_t)(x >> (8 * i));
}

// The size bytes of a malloc'd result as a vector, freeing it; nothing when p is null.
inline std::optional<std::vector<uint8_t>> take_bytes(void *p, size_t size)
{
   if (!p)
      return std::nullopt;
   std::vector<uint8_t> out((uint8_t *)p, (uint8_t *)p + size);
   free(p);
   return out;
}

inline std::string hex(const uint8_t *bytes, size_t n)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   for (size_t i = 0; i < n; i++) {
      s += digits[bytes[i] >> 4];
      s += digits[bytes[i] & 15];
   }
   return s;
}

} // namespace cache_test
