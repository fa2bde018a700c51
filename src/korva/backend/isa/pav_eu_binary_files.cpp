// Dumping finished programs to "<dir>/<identifier>.bin" and replacing a program with the bytes
// of such a file. Neither follows a symbolic link at the last path component or blocks on a
// FIFO, and only regular files are written or read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "korva/backend/isa/pav_eu_binary_files.h"
#include "korva/backend/isa/pav_validate.h"
#include "util/config/debug_options.h"
#include "util/os/env.h"
#include "util/mem/memctx.h"

int pav_open_regular_file(const char *path, int flags, mode_t mode, off_t *size) {
  int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // Reads and writes of the regular file itself may block as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *size = st.st_size;
  return fd;
}

namespace {

bool real_ids_agree(void) { return getuid() == geteuid() && getgid() == getegid(); }

pav_ids_agree_fn ids_agree = real_ids_agree;

// A process running with ids other than its user's (set-user-id or set-group-id) writes and
// reads nothing at the paths the environment names. The ids are asked only when a path is named,
// so that a compile without one makes no system calls here.
const char *dump_dir(void) {
  const char *dir = util_debug_option_string_cached("KORVA_SHADER_BIN_DUMP_PATH", nullptr);
  return dir && pav_process_ids_agree() ? dir : nullptr;
}

} // namespace

bool pav_process_ids_agree(void) { return ids_agree(); }

void pav_set_ids_agree_hook(pav_ids_agree_fn hook) { ids_agree = hook ? hook : real_ids_agree; }

bool pav_eu_shader_dump_dir(void) { return dump_dir() != nullptr; }

void pav_eu_dump_shader_binary(const void *assembly, uint32_t start_offset, uint32_t end_offset,
                               const char *identifier) {
  const char *dir = dump_dir();
  if (!dir)
    return;
  char *path = memctx_asprintf(nullptr, "%s/%s.bin", dir, identifier);
  if (!path)
    return;
  off_t size;
  // No O_TRUNC at the open itself: a file that turns out not to be regular is left untouched.
  int fd = pav_open_regular_file(path, O_WRONLY | O_CREAT, 0644, &size);
  memctx_free(path);
  if (fd < 0)
    return;
  if (ftruncate(fd, 0) == 0 && end_offset > start_offset) {
    const uint8_t *bytes = (const uint8_t *)assembly + start_offset;
    uint32_t left = end_offset - start_offset;
    while (left > 0) {
      ssize_t n = write(fd, bytes, left);
      if (n <= 0)
        break;
      bytes += n;
      left -= uint32_t(n);
    }
  }
  close(fd);
}

namespace {

// Reads exactly size bytes into buf; false on a short read or an error.
bool read_whole(int fd, uint8_t *buf, uint32_t size) {
  uint32_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n <= 0)
      return false;
    got += uint32_t(n);
  }
  return true;
}

} // namespace

bool pav_eu_try_binary_override(pav_eu_codegen *p, uint32_t start_offset, const char *identifier) {
  const char *dir = pav_process_ids_agree() ? util_env_get("KORVA_SHADER_ASM_READ_PATH") : nullptr;
  if (!dir)
    return false;
  if (start_offset > p->next_insn_offset || start_offset % 16 != 0)
    return false;
  char *path = memctx_asprintf(nullptr, "%s/%s.bin", dir, identifier);
  if (!path)
    return false;
  off_t file_size;
  int fd = pav_open_regular_file(path, O_RDONLY, 0, &file_size);
  memctx_free(path);
  if (fd < 0)
    return false;
  bool replaced = pav_eu_override_from_fd(p, start_offset, fd, uint64_t(file_size));
  close(fd);
  return replaced;
}

bool pav_eu_override_from_fd(pav_eu_codegen *p, uint32_t start_offset, int fd, uint64_t file_size) {
  if (start_offset > p->next_insn_offset || start_offset % 16 != 0)
    return false;
  // A program is a whole number of 16-byte instructions that fits the 32-bit offsets.
  if (file_size % 16 != 0 || file_size + start_offset > 0x7fffff00u)
    return false;
  uint32_t s = uint32_t(file_size);

  // Read into a scratch buffer first, so that a short read leaves the program as it was.
  uint8_t *scratch = (uint8_t *)memctx_alloc(p->mem_ctx, s ? s : 1);
  bool whole = scratch && read_whole(fd, scratch, s);
  if (!whole) {
    memctx_free(scratch);
    return false;
  }

  uint32_t end = start_offset + s;
  pav_native_insn *store = (pav_native_insn *)memctx_realloc(p->mem_ctx, p->store, end ? end : 16);
  if (!store) {
    memctx_free(scratch);
    return false;
  }
  memcpy((uint8_t *)store + start_offset, scratch, s);
  memctx_free(scratch);
  p->store = store;
  p->nr_insn = p->nr_insn - (p->next_insn_offset - start_offset) / 16 + s / 16;
  p->next_insn_offset = end;
  p->store_size = end / 16;
  // The checks only report; the replacement stands whatever they find.
  pav_validate_program(p->isa, p->store, start_offset, end, nullptr);
  return true;
}
