// A stand-in for the driver's measurement hooks over CPU memory: a command buffer's log with its
// snapshot and timestamp arrays, an event recorder that opens and closes intervals as the core
// decides, and a "GPU" that writes each snapshot's timestamp from a scripted clock.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "korva/devinfo/korva_measure.h"

namespace measure_test {

struct shaders {
  uint32_t vs, tcs, tes, gs, fs, cs, ms, ts;
};

struct cmdbuf {
  ozk_measure_log log;
  std::vector<korva_measure_snapshot> snapshots;
  std::vector<uint64_t> timestamps;
  uint32_t open_events = 0;

  explicit cmdbuf(uint32_t capacity = 256) : snapshots(capacity), timestamps(capacity)
  {
    memset(&log, 0, sizeof(log));
    log.snapshots = snapshots.data();
    log.timestamps = timestamps.data();
    korva_measure_list_init(&log.link);
  }

  void begin(uint32_t frame, uint32_t batch, uint64_t batch_size)
  {
    log.index = 0;
    log.frame = frame;
    log.batch_count = batch;
    log.batch_size = batch_size;
    log.renderpass = 0;
    for (uint64_t &t : timestamps)
      t = 0;
  }

  void snapshot(uint32_t type, uint32_t count, const shaders &s, ozk_measure_log *secondary = nullptr)
  {
    korva_measure_snapshot &snap = snapshots[log.index++];
    snap = {type, count, 0, korva_measure_snapshot_name(type), log.renderpass, s.vs, s.tcs, s.tes, s.gs, s.fs, s.cs,
            s.ms, s.ts, secondary};
    open_events = 0;
  }

  // Closes the open interval, if any, with its event count.
  void close()
  {
    if (log.index % 2 == 1) {
      const uint32_t events = open_events;
      snapshot(KORVA_SNAPSHOT_END, 0, {});
      snapshots[log.index - 1].event_count = events;
    }
  }

  // The driver's event recorder: a new interval when the core says so.
  void event(uint32_t type, uint32_t count, const shaders &s)
  {
    if (!korva_measure_process_config()->enabled)
      return;
    if (korva_measure_state_changed(&log, s.vs, s.tcs, s.tes, s.gs, s.fs, s.cs, s.ms, s.ts)) {
      close();
      snapshot(type, count, s);
    }
    open_events++;
  }

  // Executing a secondary command buffer: an interval of its own that stands for its log.
  void execute_secondary(cmdbuf *secondary)
  {
    if (!korva_measure_process_config()->enabled)
      return;
    close();
    snapshot(KORVA_SNAPSHOT_SECONDARY_BATCH, 0, {}, &secondary->log);
    open_events = 1;
    close();
  }

  void end() { close(); }

  // The GPU passes every snapshot in order, each taking the next value of the clock; a
  // secondary command buffer runs where it is executed.
  template <typename Clock>
  static void run_log(ozk_measure_log *log, Clock &clock)
  {
    for (uint32_t i = 0; i < log->index; i++) {
      log->timestamps[i] = clock();
      if (log->snapshots[i].type == KORVA_SNAPSHOT_SECONDARY_BATCH && log->snapshots[i].secondary)
        run_log(log->snapshots[i].secondary, clock);
    }
  }

  template <typename Clock>
  void run_gpu(Clock &clock)
  {
    run_log(&log, clock);
  }
};

// A ring of buffer_size entries, as the driver allocates it.
inline korva_measure_ring *make_ring(uint32_t buffer_size)
{
  return (korva_measure_ring *)calloc(1, korva_measure_ring_bytes(buffer_size));
}

} // namespace measure_test
