#include "util/log/log.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "util/config/debug_options.h"
#include "util/os/env.h"
#include "util/os/process_name.h"
#include "util/threads/threads.h"

namespace {

// Sink bits of ZORN_LOG.
constexpr uint32_t sink_file = 0x2;
constexpr uint32_t sink_syslog = 0x4;
constexpr uint32_t sink_mask = 0xff;

const util_flag_name_entry log_sink_names[] = {
    {"null", 0x1}, {"file", 0x2}, {"syslog", 0x4}, {"android", 0x8}, {"windbg", 0x10}, {"wait", 0x100},
    {nullptr, 0},
};

const util_debug_flag_entry log_prefix_flags[] = {
    {"tag", UTIL_LOG_LINE_TAG, "include log tag"},
    {"level", UTIL_LOG_LINE_LEVEL, "include log level"},
    {nullptr, 0, nullptr},
};

const char *const level_words[] = {"error", "warning", "info", "debug"};
const int syslog_priorities[] = {LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG};

// Set once by util_log_init_once, read by every message afterwards. The maximum level is also
// lowered once by the first message when it is invalid, hence the atomic accesses.
struct log_state {
  uint32_t max_level;
  uint32_t sinks;
  uint32_t prefixes;
  FILE *out;
};

log_state state;
once_flag init_once = ONCE_FLAG_INIT;
once_flag invalid_level_once = ONCE_FLAG_INIT;

using log_sink_fn = void (*)(util_log_level, const char *, const char *, va_list);

struct log_sink {
  uint32_t flag;
  log_sink_fn fn;
};

const log_sink log_sinks[] = {
    {sink_file, util_log_sink_file},
    {sink_syslog, util_log_sink_syslog},
};

uint32_t parse_level(const char *text)
{
  if (!text)
    return UTIL_LOG_INFO;
  for (uint32_t i = 0; i < 4; i++) {
    if (strcmp(text, level_words[i]) == 0)
      return i;
  }
  return 4;
}

FILE *open_log_file(void)
{
  if (util_env_get("ZORN_LOG_FILE_AUTO")) {
    const char *name = util_process_name();
    char path[512];
    int n = snprintf(path, sizeof(path), "/tmp/zorn_%s_%d_XXXXXX.log", name ? name : "(null)", (int)getpid());
    if (n < 0 || (size_t)n >= sizeof(path))
      return nullptr;
    int fd = mkstemps64(path, 4);
    if (fd < 0)
      return nullptr;
    FILE *f = fdopen(fd, "w");
    if (!f)
      close(fd);
    return f;
  }
  if (const char *path = util_env_get("ZORN_LOG_FILE"))
    return fopen64(path, "w");
  return nullptr;
}

bool is_set_id(void)
{
  return getuid() != geteuid() || getgid() != getegid();
}

const char *level_word(util_log_level level)
{
  return (unsigned)level < 4 ? level_words[level] : "debug";
}

// Appends one formatted piece: writes what fits in what is left, counts its full length.
// False when the formatting failed.
bool append_v(char *buf, size_t size, size_t *count, const char *format, va_list args)
{
  size_t used = *count < size ? *count : size;
  int n = vsnprintf(buf + used, size - used, format, args);
  if (n < 0)
    return false;
  *count += (size_t)n;
  return true;
}

bool append(char *buf, size_t size, size_t *count, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  bool ok = append_v(buf, size, count, format, args);
  va_end(args);
  return ok;
}

constexpr char invalid_format_text[] = "invalid message format";

// Puts the text for a line that could not be formatted into buf, cut to its size; returns its
// full length.
size_t invalid_format(char *buf, size_t size)
{
  constexpr size_t len = sizeof(invalid_format_text) - 1;
  if (size > 0) {
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(buf, invalid_format_text, n);
    buf[n] = '\0';
  }
  return len;
}

// One formatting pass into buf; the full length of the line is stored in count. A message that
// cannot be formatted is replaced by the "invalid message format" text, which still gets its
// newline; a prefix that cannot be formatted makes that text the whole line.
void format_pass(char *buf, size_t size, unsigned flags, util_log_level level, const char *tag,
                 const char *format, va_list args, size_t *count)
{
  *count = 0;
  if (size > 0)
    buf[0] = '\0';
  bool error = false;
  if ((flags & UTIL_LOG_LINE_TAG) && !append(buf, size, count, "%s: ", tag))
    error = true;
  if ((flags & UTIL_LOG_LINE_LEVEL) && !append(buf, size, count, "%s: ", level_word(level)))
    error = true;
  va_list copy;
  va_copy(copy, args);
  bool message_ok = append_v(buf, size, count, format, copy);
  va_end(copy);
  if (error) {
    *count = invalid_format(buf, size);
    return;
  }
  if (!message_ok)
    *count = invalid_format(buf, size);
  if (flags & UTIL_LOG_LINE_NEWLINE) {
    // When the line was cut its real end is unknown; counting the newline then only makes the
    // second pass's buffer one byte larger than needed.
    bool cut = *count >= size;
    if (*count == 0 || cut || buf[*count - 1] != '\n')
      append(buf, size, count, "\n");
  }
}

} // namespace

char *util_log_format_line(char *buf, size_t size, unsigned flags, util_log_level level, const char *tag,
                           const char *format, va_list args)
{
  size_t count;
  format_pass(buf, size, flags, level, tag, format, args, &count);
  if (count < size)
    return buf;

  char *heap = static_cast<char *>(malloc(count + 1));
  if (heap) {
    size_t heap_count;
    format_pass(heap, count + 1, flags, level, tag, format, args, &heap_count);
    return heap;
  }
  // The line stays cut; its end shows it.
  if (size >= 4)
    memcpy(buf + size - 4, "...", 4);
  return buf;
}

static void util_log_init_once(void)
{
  uint32_t sinks = (uint32_t)util_parse_flag_list(util_env_get("ZORN_LOG"), log_sink_names);
  if (!(sinks & sink_mask))
    sinks |= sink_file;

  uint32_t max_level = parse_level(util_env_get("ZORN_LOG_LEVEL"));
  uint32_t prefixes = (uint32_t)util_debug_option_flags("ZORN_LOG_PREFIX", log_prefix_flags,
                                                        UTIL_LOG_LINE_TAG | UTIL_LOG_LINE_LEVEL);
  FILE *out = stderr;
  // Set-id processes never open files named by the environment.
  if (!is_set_id()) {
    if (FILE *f = open_log_file()) {
      out = f;
      sinks |= sink_file;
    }
  }
  if (sinks & sink_syslog) {
    // The system log keeps the identity pointer for the rest of the process, also after this
    // library has released the process name or has been unloaded, so it gets a copy of its own
    // that is never freed.
    const char *name = util_process_name();
    openlog(name ? strdup(name) : nullptr, LOG_PID | LOG_NDELAY, LOG_USER);
  }

  state.sinks = sinks;
  state.prefixes = prefixes;
  state.out = out;
  __atomic_store_n(&state.max_level, max_level, __ATOMIC_RELAXED);
}

static void util_log_warn_invalid_level(void)
{
  util_log_emit(UTIL_LOG_WARNING, "ZORN", "Invalid log level: \"%s\"", util_env_get("ZORN_LOG_LEVEL"));
}

int util_log_emit_v(util_log_level level, const char *tag, const char *format, va_list args)
{
  call_once(&init_once, util_log_init_once);
  uint32_t max_level = __atomic_load_n(&state.max_level, __ATOMIC_RELAXED);
  if (max_level > UTIL_LOG_DEBUG) {
    __atomic_store_n(&state.max_level, (uint32_t)UTIL_LOG_INFO, __ATOMIC_RELAXED);
    call_once(&invalid_level_once, util_log_warn_invalid_level);
    max_level = UTIL_LOG_INFO;
  }
  if ((uint32_t)level > max_level)
    return 0;
  for (const log_sink &sink : log_sinks) {
    if (state.sinks & sink.flag) {
      va_list copy;
      va_copy(copy, args);
      sink.fn(level, tag, format, copy);
      va_end(copy);
    }
  }
  return 0;
}

int util_log_emit(util_log_level level, const char *tag, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  util_log_emit_v(level, tag, format, args);
  va_end(args);
  return 0;
}

void util_log_sink_file(util_log_level level, const char *tag, const char *format, va_list args)
{
  char buf[1024];
  char *line = util_log_format_line(buf, sizeof(buf), state.prefixes | UTIL_LOG_LINE_NEWLINE, level, tag,
                                    format, args);
  fprintf(state.out, "%s", line);
  fflush(state.out);
  if (line != buf)
    free(line);
}

void util_log_sink_syslog(util_log_level level, const char *tag, const char *format, va_list args)
{
  char buf[1024];
  char *line = util_log_format_line(buf, sizeof(buf), UTIL_LOG_LINE_TAG, level, tag, format, args);
  syslog((unsigned)level < 4 ? syslog_priorities[level] : LOG_DEBUG, "%s", line);
  if (line != buf)
    free(line);
}
