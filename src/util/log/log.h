// The process-wide tagged logger.
//
// Where lines go and which pass are chosen once, at the first message, from ZORN_LOG (sinks:
// "null", "file", "syslog", ...), ZORN_LOG_LEVEL ("error", "warning", "info", "debug"),
// ZORN_LOG_PREFIX ("tag", "level"), ZORN_LOG_FILE and ZORN_LOG_FILE_AUTO.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Levels above UTIL_LOG_DEBUG print as "debug".
enum util_log_level : unsigned {
  UTIL_LOG_ERROR = 0,
  UTIL_LOG_WARNING = 1,
  UTIL_LOG_INFO = 2,
  UTIL_LOG_DEBUG = 3,
};

// Flags of util_log_format_line.
#define UTIL_LOG_LINE_TAG 0x1u
#define UTIL_LOG_LINE_LEVEL 0x2u
#define UTIL_LOG_LINE_NEWLINE 0x4u

// Logs a printf-style message with the level and tag ("ZORN" for the library's own messages).
// Returns 0.
int util_log_emit(enum util_log_level level, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int util_log_emit_v(enum util_log_level level, const char *tag, const char *format, va_list args);

// The two sinks: the output stream (standard error or the log file) and the system log.
void util_log_sink_file(enum util_log_level level, const char *tag, const char *format, va_list args);
void util_log_sink_syslog(enum util_log_level level, const char *tag, const char *format, va_list args);

// Formats one line into buf: "tag: " (UTIL_LOG_LINE_TAG), "level: " (UTIL_LOG_LINE_LEVEL), the
// message, and a final newline when missing (UTIL_LOG_LINE_NEWLINE). Returns buf, or, when the line
// does not fit, a heap buffer that the caller frees; when that cannot be allocated, buf with the
// line cut and ending in "...". A message that cannot be formatted gives the text
// "invalid message format" in its place.
char *util_log_format_line(char *buf, size_t size, unsigned flags, enum util_log_level level,
                           const char *tag, const char *format, va_list args);
