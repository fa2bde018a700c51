// KORVA_MEASURE: the option parser, the process-wide configuration and the measure state's
// set-up.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korva/devinfo/korva_measure_internal.h"
#include "util/config/debug_options.h"
#include "util/os/env.h"
#include "util/log/log.h"

namespace {

// Turns one environment variable into the configuration that the process's measure states share.
// korva_measure_setup runs the parse once per process. It starts from defaults, edits a private
// copy of the text, and undoes opened files and the FIFO if an option is refused. Only
// process_configured tells whether the result counts: korva_measure_process_config hands out the
// structure even when the variable is unset or was refused, while a state then gets a null config.
const util_flag_name_entry granularity_names[] = {
    {"draw", KORVA_MEASURE_DRAW},   {"rt", KORVA_MEASURE_RENDERPASS}, {"shader", KORVA_MEASURE_SHADER},
    {"batch", KORVA_MEASURE_BATCH}, {"frame", KORVA_MEASURE_FRAME},   {nullptr, 0},
};

constexpr uint32_t default_size = 65536;
constexpr size_t max_option_length = 1023;

const char *const draw_header =
    "draw_start,draw_end,frame,batch,batch_size,renderpass,event_index,event_count,type,count,vs,tcs,tes,gs,fs,cs,"
    "ms,ts,idle_us,time_us\n";
const char *const cpu_header = "draw_start,frame,batch,batch_size,event_index,event_count,type,count\n";

// Values follow the member order of korva_measure_config and match the defaults in
// korva_measure_parse_options, except that output stays null until a parse runs.
// korva_measure_state_changed reads the flags without checking that a parse succeeded, so they
// need a valid granularity here.
korva_measure_config process_config = {
    nullptr, nullptr, KORVA_MEASURE_DRAW, 0, 0, 1, default_size, default_size, -1, true, false,
};
bool process_configured;
uint32_t first_device_type;
once_flag process_once = ONCE_FLAG_INIT;

void reject(const char *format, ...) __attribute__((format(printf, 1, 2)));
void reject(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  util_log_emit_v(UTIL_LOG_ERROR, "ZORN", format, args);
  va_end(args);
}

bool is_set_id(void)
{
  return getuid() != geteuid() || getgid() != getegid();
}


// A whole decimal number that fits an int; false (logged) otherwise.
bool parse_number(const char *keyword, const char *text, int *out)
{
  // strtol reports overflow only through errno and leaves it alone on success, so a stale ERANGE
  // would refuse a good number.
  errno = 0;
  char *end;
  long value = strtol(text, &end, 10);
  // The end checks refuse an empty value ("start=") and trailing text ("10k"). The int limits
  // matter where long is 64 bits wide.
  if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    reject("KORVA_MEASURE invalid value %s%s\n", keyword, text);
    return false;
  }
  *out = (int)value;
  return true;
}

// Resets each member it releases, so a second call does nothing. Standard error is shared with the
// process and must stay open.
void release_config(korva_measure_config *config)
{
  if (config->control_fifo >= 0)
    close(config->control_fifo);
  config->control_fifo = -1;
  if (config->output && config->output != stderr)
    fclose(config->output);
  config->output = stderr;
  free(config->path);
  config->path = nullptr;
}

bool open_control_fifo(korva_measure_config *config, const char *path)
{
  // A FIFO left at this path by an earlier run is reused, hence EEXIST is no failure.
  if (mkfifo(path, 0700) != 0 && errno != EEXIST) {
    reject("KORVA_MEASURE failed to create control fifo %s: %s\n", path, strerror(errno));
    return false;
  }
  // Without O_NONBLOCK the open would wait for a writer, and the reads in
  // korva_measure_poll_control_fifo would stall a frame transition.
  config->control_fifo = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (config->control_fifo < 0) {
    reject("KORVA_MEASURE failed to open control fifo %s: %s\n", path, strerror(errno));
    return false;
  }
  config->enabled = false;
  return true;
}

bool open_output(korva_measure_config *config)
{
  // Truncates an existing file; "e" keeps the descriptor from being inherited across exec. On
  // failure the path stays set, and release_config frees it.
  FILE *f = fopen(config->path, "we");
  if (!f) {
    reject("KORVA_MEASURE failed to open output file %s: %s\n", config->path, strerror(errno));
    return false;
  }
  free(config->path);
  config->path = nullptr;
  config->output = f;
  fputs(config->cpu_header ? cpu_header : draw_header, f);
  return true;
}

bool parse(korva_measure_config *config, char *copy, uint32_t device_type)
{
  // The granularity and the keywords are both looked up before the commas are overwritten;
  // afterwards a search would end at the first item. For "rt,start=5,count=10", found[START] first
  // points at "start=5,count=10", and its value then reads "5".
  config->flags = (uint32_t)util_parse_flag_list(copy, granularity_names);
  if (config->flags == 0)
    config->flags = KORVA_MEASURE_DRAW;

  static const char *const keywords[] = {"file=", "start=", "count=", "control=", "interval=",
                                         "batch_size=", "buffer_size=", "cpu", "nogl"};
  enum { FILE_KW, START, COUNT, CONTROL, INTERVAL, BATCH_SIZE, BUFFER_SIZE, CPU, NOGL, KEYWORDS };
  char *found[KEYWORDS];
  for (int i = 0; i < KEYWORDS; i++)
    found[i] = strstr(copy, keywords[i]);
  for (char *c = copy; *c; c++) {
    if (*c == ',')
      *c = '\0';
  }
  // Each value runs from its keyword to the next comma.
  const char *value[KEYWORDS];
  for (int i = 0; i < KEYWORDS; i++)
    value[i] = found[i] ? found[i] + strlen(keywords[i]) : nullptr;

  // Refused without a log message, since the user asked for it.
  if (value[NOGL] && device_type == 1)
    return false;

  // Set-id processes never open files named by the environment.
  const bool set_id = is_set_id();
  if (value[FILE_KW] && !set_id)
    config->path = strdup(value[FILE_KW]);

  int n;
  if (value[START]) {
    if (!parse_number("start=", value[START], &n))
      return false;
    if (n < 0) {
      reject("KORVA_MEASURE start frame may not be negative: %d\n", n);
      return false;
    }
    config->start_frame = (uint32_t)n;
    config->enabled = false;
  }
  if (value[COUNT]) {
    if (!parse_number("count=", value[COUNT], &n))
      return false;
    if (n <= 0) {
      reject("KORVA_MEASURE count frame must be positive: %d\n", n);
      return false;
    }
    // Needs "start=" handled first: "start=5,count=10" gives end frame 15, and the poll at frame
    // 15 switches measuring off.
    config->end_frame = config->start_frame + (uint32_t)n;
  }
  if (value[CONTROL] && !set_id) {
    if (!open_control_fifo(config, value[CONTROL]))
      return false;
    // Measuring waits for the FIFO: without "start=" no frame transition starts it.
    if (!value[START])
      config->start_frame = UINT32_MAX;
  }
  if (value[INTERVAL]) {
    if (!parse_number("interval=", value[INTERVAL], &n))
      return false;
    if (n <= 0) {
      reject("KORVA_MEASURE event_interval must be positive: %d\n", n);
      return false;
    }
    config->event_interval = (uint32_t)n;
  }
  if (value[BATCH_SIZE]) {
    if (!parse_number("batch_size=", value[BATCH_SIZE], &n))
      return false;
    if (n < 1024) {
      reject("KORVA_MEASURE minimum batch_size is 1k: %d\n", n);
      return false;
    }
    if (n > 4194304) {
      reject("KORVA_MEASURE batch_size limited to 4M: %d\n", n);
      return false;
    }
    config->batch_size = (uint32_t)n;
  }
  if (value[BUFFER_SIZE]) {
    if (!parse_number("buffer_size=", value[BUFFER_SIZE], &n))
      return false;
    // Unlike the other numbers, a size out of range only warns: 10 keeps 65536 entries, and
    // 2000000 becomes 1048576.
    if (n < 1024) {
      // Too small a ring would drop data at once: the default stays.
      util_log_emit(UTIL_LOG_WARNING, "ZORN", "KORVA_MEASURE minimum buffer_size is 1k: %d\n", (int)default_size);
    } else if (n > 1048576) {
      util_log_emit(UTIL_LOG_WARNING, "ZORN", "KORVA_MEASURE buffer_size limited to 1M: %d\n", n);
      config->buffer_size = 1048576;
    } else {
      config->buffer_size = (uint32_t)n;
    }
  }
  if (value[CPU])
    config->cpu_header = true;

  // The file is opened last, so a refused option does not truncate earlier results, and "cpu" has
  // already chosen the header. Without a path, output stays on standard error and no header is
  // written.
  return !config->path || open_output(config);
}

void parse_process_config(void)
{
  const char *text = util_env_get("KORVA_MEASURE");
  if (!text)
    return;
  // The first physical device's type decides "nogl".
  process_configured =
      korva_measure_parse_options(&process_config, text, __atomic_load_n(&first_device_type, __ATOMIC_RELAXED));
}

} // namespace

bool korva_measure_parse_options(korva_measure_config *config, const char *text, uint32_t device_type)
{
  *config = {stderr, nullptr, KORVA_MEASURE_DRAW, 0, 0, 1, default_size, default_size, -1, true, false};
  // The parser writes into its text, so it works on a copy. Text beyond 1023 characters is cut
  // off, and strncpy adds no terminator in that case.
  char copy[max_option_length + 1];
  strncpy(copy, text, max_option_length);
  copy[max_option_length] = '\0';
  if (parse(config, copy, device_type))
    return true;
  // A later option may fail after "control=" has opened the FIFO, so each refusal passes through
  // here.
  release_config(config);
  return false;
}

korva_measure_config *korva_measure_process_config(void)
{
  return &process_config;
}

void korva_measure_setup(korva_measure_state *state)
{
  // The first call in the process reads the variable, with the type of its device (later
  // calls store a type that is no longer read). Set-up of several physical devices may race,
  // so the parse runs under call_once.
  __atomic_store_n(&first_device_type, state->device_type, __ATOMIC_RELAXED);
  call_once(&process_once, parse_process_config);
  // call_once returns only after the parse has finished, even for callers that lost the race, so
  // process_configured is settled here.
  state->config = process_configured ? &process_config : nullptr;
  state->release = nullptr;
  mtx_init(&state->mutex, mtx_plain);
  korva_measure_list_init(&state->queued);
  // While the ring is null, korva_measure_push_results discards the intervals and nothing is
  // printed.
  state->ring = nullptr;
}

const char *korva_measure_snapshot_name(uint32_t type)
{
  // Indexed by korva_measure_snapshot_type, so the order must match the enum, from 0 to
  // KORVA_SNAPSHOT_END (24).
  static const char *const names[] = {
      "undefined",           "blit",
      "ccs ambiguate",       "ccs color clear",
      "ccs partial resolve", "ccs resolve",
      "compute",             "copy",
      "draw",                "fast stencil clear",
      "hiz ambiguate",       "hiz clear",
      "hiz resolve",         "hiz partial resolve",
      "hiz + stencil clear", "mcs ambiguate",
      "mcs color clear",     "mcs partial resolve",
      "slow color clear",    "linear surface clear",
      "slow stencil clear",  "slow depth/stencil clear",
      "slow depth clear",    "secondary command buffer",
      "end",
  };
  return type < sizeof(names) / sizeof(names[0]) ? names[type] : "undefined";
}
