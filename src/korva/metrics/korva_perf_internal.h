// Helpers shared by the performance-counter sources: the kernel request loop, the "perfmon"
// diagnostics and the growth of the loaded-set array.
#pragma once

#include <stdint.h>

#include "korva/metrics/korva_perf.h"

// How many times a request that keeps failing with EAGAIN is sent before its failure is
// returned; EINTR is always retried.
inline constexpr int KORVA_PERF_EAGAIN_RETRIES = 64;

// ioctl, repeated while it fails with EINTR, and with EAGAIN up to KORVA_PERF_EAGAIN_RETRIES
// times. Returns the request's result (-1 with errno on failure).
int korva_perf_ioctl(int fd, unsigned long request, void *arg);

// Under the KORVA_DEBUG flag "perfmon": the message on standard error.
void korva_perf_dbg(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool korva_perf_debug(uint64_t bit);

// One more zero-filled record at the end of queries (the array moves); null when out of memory
// or when the configuration already holds the most sets a selection can name.
korva_perf_query_info *korva_perf_append_query(korva_perf_config *perf);

// Whether the file can be opened for reading.
bool korva_perf_file_exists(const char *path);

// Sorts a set's counters by name (stable, so equal names keep their registration order).
void korva_perf_sort_counters(korva_perf_query_info *query);

// Fragment-shader invocations count in fours on generation 7.5 and 8.
uint32_t korva_perf_fs_invocation_denominator(const korva_device_info *devinfo);

// How OA reports of a generation are laid out, which decides both the accumulator slots and the
// report reader. Generation 8 streams the kernel's format 10 (32 counters of 40 bits), the same
// format as the generations up to 12.0, so it reads and slots like them.
enum korva_perf_report_family {
   KORVA_PERF_REPORT_A32,       // generation 7 and 7.5: 61 counters of 32 bits
   KORVA_PERF_REPORT_A40,       // generation 8 to 12.0: clock, A0-A31 of 40 bits, A32-A35, B, C
   KORVA_PERF_REPORT_A40_SPLIT, // 12.5: 32- and 40-bit A counters interleaved
   KORVA_PERF_REPORT_PEC64,     // 20.0 and later: 64 performance-event counters of 64 bits
};
korva_perf_report_family korva_perf_report_family_of(int verx10);

// Whether the paranoid setting in the file keeps this process away (1 when unreadable, refused
// unless root); sets KORVA_PERF_FEATURE_ACCESS_REFUSED when it does.
bool korva_perf_access_refused(korva_perf_config *perf, const char *path);

// The newer kernel driver's stream calls behind korva_perf_open_oa_stream and
// korva_perf_stream_switch_metric_set.
int korva_perf_zq_open_stream(korva_perf_config *perf, int drm_fd, uint32_t exec_queue,
                              uint64_t config_id, uint64_t exponent, bool hold_preemption,
                              bool enabled, korva_bind_timeline *timeline);
int korva_perf_zq_switch_metric_set(korva_perf_config *perf, int drm_fd, int stream_fd,
                                    uint32_t exec_queue_id, uint64_t config_id,
                                    korva_bind_timeline *timeline);
