// Timing measurement: the interval decision, frame transitions and the control FIFO, and the
// result ring with its CSV lines.
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "korva/devinfo/korva_measure_internal.h"
#include "util/log/log.h"

namespace {

// The GPU's timestamp counter is 36 bits wide.
constexpr uint64_t timestamp_mask = (UINT64_C(1) << 36) - 1;

bool overflow_reported;

// later - earlier on the 36-bit counter: a later value below the earlier one has wrapped.
uint64_t timestamp_delta(uint64_t earlier, uint64_t later)
{
  return (later - earlier) & timestamp_mask;
}

// floor(a x b / d), exactly, from a 128-bit product; saturates when the result passes 64 bits.
uint64_t mul_div_floor(uint64_t a, uint64_t b, uint64_t d)
{
  const uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32, b_lo = b & 0xffffffffu, b_hi = b >> 32;
  const uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
  const uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
  uint64_t lo = (ll & 0xffffffffu) | (mid << 32);
  uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  if (hi >= d)
    return UINT64_MAX;
  // Long division of (hi, lo) by d; the remainder stays below d throughout.
  uint64_t rem = hi, q = 0;
  for (int bit = 63; bit >= 0; bit--) {
    const bool carry = rem >> 63;
    rem = (rem << 1) | ((lo >> bit) & 1);
    if (carry || rem >= d) {
      rem -= d;
      q |= UINT64_C(1) << bit;
    }
  }
  return q;
}

double ticks_to_us(uint64_t ticks, uint64_t frequency)
{
  if (frequency == 0)
    return 0.0;
  return (double)mul_div_floor(ticks, 1000000000u, frequency) / 1000.0;
}

uint32_t ring_available(const korva_measure_ring *ring, uint32_t size)
{
  return (ring->write_index + size - ring->read_index) % size;
}

// The i-th entry after the read index.
korva_measure_ring_entry *ring_entry(korva_measure_ring *ring, uint32_t size, uint32_t i)
{
  return &ring->entries[(ring->read_index + 1 + i) % size];
}

// How many ring entries the next line combines; 0 while the line cannot be complete yet.
uint32_t entries_per_line(korva_measure_ring *ring, const korva_measure_config *config)
{
  const uint32_t size = config->buffer_size;
  const uint32_t available = ring_available(ring, size);
  if (available == 0)
    return 0;
  if (config->flags & (KORVA_MEASURE_DRAW | KORVA_MEASURE_RENDERPASS | KORVA_MEASURE_SHADER))
    return 1;
  const uint32_t interval = config->event_interval;
  const uint32_t first_frame = ring_entry(ring, size, 0)->frame;
  if (config->flags & KORVA_MEASURE_BATCH) {
    if (available < interval)
      return 0;
    if (ring_entry(ring, size, interval - 1)->frame <= first_frame)
      return interval;
    // A frame change ends the line before the first command buffer of the new frame.
    for (uint32_t i = 1; i < interval; i++) {
      if (ring_entry(ring, size, i)->frame > first_frame)
        return i;
    }
    return interval;
  }
  for (uint32_t i = 1; i < available; i++) {
    if (ring_entry(ring, size, i)->frame - first_frame >= interval)
      return i;
  }
  return 0;
}

void print_line(korva_measure_ring *ring, const korva_measure_config *config, uint32_t count,
                const korva_device_info *devinfo)
{
  const uint32_t size = config->buffer_size;
  const korva_measure_ring_entry *first = ring_entry(ring, size, 0);
  const korva_measure_ring_entry *last = ring_entry(ring, size, count - 1);
  uint32_t events = 0;
  uint64_t duration = 0;
  for (uint32_t i = 0; i < count; i++) {
    const korva_measure_ring_entry *e = ring_entry(ring, size, i);
    events += e->snapshot.event_count;
    duration += timestamp_delta(e->start_ts, e->end_ts);
  }
  const korva_measure_snapshot *s = &first->snapshot;
  const char *name = s->event_name ? s->event_name : korva_measure_snapshot_name(s->type);
  fprintf(config->output,
          "%" PRIu64 ",%" PRIu64 ",%u,%u,%" PRIu64 ",%u,%u,%u,%s,%u,0x%x,0x%x,0x%x,0x%x,0x%x,0x%x,0x%x,0x%x,%.3lf,%.3lf\n",
          first->start_ts, last->end_ts, first->frame, first->batch_count, first->batch_size,
          first->primary_renderpass ? first->primary_renderpass : s->renderpass, first->event_index, events, name,
          s->count, s->vs, s->tcs, s->tes, s->gs, s->fs, s->cs, s->ms, s->ts,
          ticks_to_us(first->idle, devinfo->timestamp_frequency), ticks_to_us(duration, devinfo->timestamp_frequency));
}

// Disables measuring and drops the FIFO after it failed.
void drop_control_fifo(korva_measure_config *config)
{
  close(config->control_fifo);
  config->control_fifo = -1;
  config->enabled = false;
}

// Applies the numbers of one read from the control FIFO; false at text that is no frame count.
bool apply_fifo_text(korva_measure_config *config, const char *text, uint32_t frame)
{
  const char *p = text;
  while (*p) {
    char *end;
    errno = 0;
    long n = strtol(p, &end, 10);
    if (end == p || n < 0 || errno == ERANGE)
      return false;
    if (n > 0) {
      config->enabled = true;
      config->end_frame = frame + (uint32_t)n;
    } else {
      config->enabled = false;
    }
    p = *end ? end + 1 : end; // one separating character
  }
  return true;
}

} // namespace

bool korva_measure_state_changed(const ozk_measure_log *log, uint32_t vs, uint32_t tcs, uint32_t tes, uint32_t gs,
                                 uint32_t fs, uint32_t cs, uint32_t ms, uint32_t ts)
{
  const uint32_t flags = korva_measure_process_config()->flags;
  const uint32_t n = log->index;
  if (n == 0 || (flags & KORVA_MEASURE_DRAW) || n % 2 == 0)
    return true;
  if (flags & (KORVA_MEASURE_BATCH | KORVA_MEASURE_FRAME))
    return false;
  const korva_measure_snapshot *last = &log->snapshots[n - 1];
  if (flags & KORVA_MEASURE_RENDERPASS) {
    if (cs)
      return last->type != KORVA_SNAPSHOT_COMPUTE;
    return log->renderpass != last->renderpass;
  }
  if (!vs && !tcs && !tes && !gs && !fs && !cs && !ms && !ts)
    return true;
  return vs != last->vs || tcs != last->tcs || tes != last->tes || gs != last->gs || fs != last->fs ||
         cs != last->cs || ms != last->ms || ts != last->ts;
}

void korva_measure_poll_control_fifo(uint32_t frame)
{
  korva_measure_config *config = korva_measure_process_config();
  if (frame == config->start_frame)
    config->enabled = true;
  else if (frame == config->end_frame)
    config->enabled = false;
  if (config->control_fifo < 0)
    return;

  char buf[128];
  bool discard = false;
  for (;;) {
    ssize_t n = read(config->control_fifo, buf, sizeof(buf) - 1);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN)
        break; // a writer holds the FIFO open and has nothing more to say
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "KORVA_MEASURE failed to read control fifo: %s\n", strerror(errno));
      drop_control_fifo(config);
      return;
    }
    if (discard)
      continue;
    buf[n] = '\0';
    if (!apply_fifo_text(config, buf, frame)) {
      // The rest of what was written is dropped (a FIFO cannot be seeked to its end).
      config->enabled = false;
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "KORVA_MEASURE invalid frame count on control fifo.\n");
      discard = true;
    }
  }
}

void korva_measure_push_results(korva_measure_state *state, ozk_measure_log *log)
{
  korva_measure_ring *ring = state->ring;
  const korva_measure_config *config = state->config;
  if (!ring || !config)
    return;
  const uint32_t size = config->buffer_size;
  // Only complete pairs: an interval that was never closed has no end.
  for (uint32_t i = 0; i + 1 < log->index; i += 2) {
    const korva_measure_snapshot *begin = &log->snapshots[i];
    const korva_measure_snapshot *end = &log->snapshots[i + 1];
    if (begin->type == KORVA_SNAPSHOT_SECONDARY_BATCH) {
      ozk_measure_log *secondary = begin->secondary;
      if (secondary) {
        // The render pass the secondary ran in is the one of its execution snapshot; the
        // primary's current one may have ended since.
        secondary->batch_count = log->batch_count;
        secondary->primary_renderpass = begin->renderpass;
        secondary->batch_size = 0;
        korva_measure_push_results(state, secondary);
      }
      continue;
    }

    const uint32_t prev = ring->write_index;
    const uint32_t next = (prev + 1) % size;
    if (next == ring->read_index) {
      // Full: what is buffered stays, the rest of this log is dropped.
      if (!__atomic_exchange_n(&overflow_reported, true, __ATOMIC_RELAXED))
        fprintf(config->output,
                "WARNING: Buffered data exceeds KORVA_MEASURE limit: %d. Data has been dropped. "
                "Increase setting with KORVA_MEASURE=buffer_size={count}\n",
                (int)size);
      return;
    }
    ring->write_index = next;
    korva_measure_ring_entry *e = &ring->entries[next];
    e->snapshot = *begin;
    e->snapshot.event_count = end->event_count;
    e->start_ts = log->timestamps[i];
    e->end_ts = log->timestamps[i + 1];
    // Without an earlier interval (an end never written) there is no idle time.
    const uint64_t prev_end = ring->entries[prev].end_ts;
    e->idle = prev_end ? timestamp_delta(prev_end, e->start_ts) : 0;
    e->batch_size = log->batch_size;
    e->frame = log->frame;
    e->batch_count = log->batch_count;
    e->event_index = i / 2;
    e->primary_renderpass = log->primary_renderpass;
  }
}

void korva_measure_collect_results(korva_measure_state *state, const korva_device_info *devinfo)
{
  korva_measure_config *config = state->config;
  if (!config)
    return;
  mtx_lock(&state->mutex);
  while (state->queued.next != &state->queued) {
    auto *log = (ozk_measure_log *)((char *)state->queued.next - offsetof(ozk_measure_log, link));
    // The GPU has not passed this log's last snapshot: it and those after it wait.
    if (log->index && log->timestamps[log->index - 1] == 0)
      break;
    korva_measure_list_remove(&log->link);
    korva_measure_push_results(state, log);
    log->index = 0;
    log->frame = 0;
    if (state->release)
      state->release(log);
  }

  if (state->ring) {
    for (;;) {
      const uint32_t count = entries_per_line(state->ring, config);
      if (count == 0)
        break;
      print_line(state->ring, config, count, devinfo);
      state->ring->read_index = (state->ring->read_index + count) % config->buffer_size;
    }
    fflush(config->output);
  }
  mtx_unlock(&state->mutex);
}
