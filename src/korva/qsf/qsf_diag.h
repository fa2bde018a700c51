// Diagnostics of the layout library: the one-time "FINISHME" warning on standard error, and the
// layout trace that describes a layout request with the reason for a decision (composed only
// when KORVA_DEBUG has "qsf").
#pragma once

#include <cstddef>
#include <cstdint>

struct qsf_surf_init_info;

// Writes "<file>:<line>: FINISHME: <message>\n" to standard error; the message is cut to 511
// characters. Callers keep a flag per call site so that each site warns once (QSF_FINISHME).
void qsf_finishme(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Composes the trace line for a layout request and sends it to the debug log; nothing unless
// the "qsf" debug flag is set.
void qsf_trace_surf_choice(const qsf_surf_init_info *info, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// The composition itself, into a buffer of `size` bytes (512 for the trace): the message, then
// the request's extent, dimensionality, samples, levels, row pitch, format, usage tokens and
// allowed tilings. Returns buf.
char *qsf_trace_compose(char *buf, size_t size, const qsf_surf_init_info *info, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// A warning that each call site gives once per process.
#define QSF_FINISHME(...)                                                                                     \
  do {                                                                                                         \
    static bool qsf_finishme_reported_;                                                                        \
    if (!qsf_finishme_reported_) {                                                                             \
      qsf_finishme_reported_ = true;                                                                           \
      qsf_finishme(__FILE__, __LINE__, __VA_ARGS__);                                                           \
    }                                                                                                          \
  } while (0)

// A trace line from the caller's place in the source.
#define QSF_TRACE_SURF_CHOICE(info, ...) qsf_trace_surf_choice((info), __FILE__, __LINE__, __VA_ARGS__)
