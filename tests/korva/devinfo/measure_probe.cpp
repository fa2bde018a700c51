// A helper program for the measurement tests: KORVA_MEASURE is read once per process, so each
// configuration runs in a process of its own.
//
//   measure_probe setup       sets a measure state up; prints "on" or "off"
//   measure_probe workload    records, runs and collects a fixed series of frames
//   measure_probe frames N    N frames of one draw each; before the transition to frame 20
//                             prints "frame 20" and waits for a line on standard input
//   (--setid after the command: real user 65534, effective root, before anything else)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "korva/devinfo/korva_measure_internal.h"
#include "measure_test_recorder.h"

namespace {

using measure_test::cmdbuf;
using measure_test::shaders;

korva_device_info device_info()
{
  korva_device_info info;
  memset(&info, 0, sizeof(info));
  info.timestamp_frequency = 12500000; // 80 ns per tick
  return info;
}

bool start(korva_measure_state *state)
{
  memset(state, 0, sizeof(*state));
  korva_measure_setup(state);
  if (!state->config)
    return false;
  state->ring = measure_test::make_ring(state->config->buffer_size);
  return true;
}

void submit(korva_measure_state *state, cmdbuf *cb)
{
  mtx_lock(&state->mutex);
  korva_measure_list_append(&state->queued, &cb->log.link);
  mtx_unlock(&state->mutex);
}

// The GPU's 36-bit clock, starting 6000 ticks before it wraps; snapshots are 40 ticks apart and
// a little more each time, command buffers start 1000 ticks after the previous one ended.
uint64_t now = (UINT64_C(1) << 36) - 6000;
uint64_t step = 40;

void run(cmdbuf *cb)
{
  now += 1000;
  auto clock = [] {
    const uint64_t t = now & ((UINT64_C(1) << 36) - 1);
    now += step;
    step += 7;
    return t;
  };
  cb->run_gpu(clock);
}

const shaders pipeline_a = {0x11, 0, 0, 0, 0x22, 0, 0, 0};
const shaders pipeline_b = {0x11, 0, 0, 0, 0x33, 0, 0, 0};
const shaders kernel = {0, 0, 0, 0, 0, 0x44, 0, 0};

// One command buffer: a render pass with three draws over two pipelines, a dispatch and a blit;
// with a secondary, the secondary's draw is executed inside the render pass.
void record(cmdbuf *cb, uint32_t frame, uint32_t batch, cmdbuf *secondary)
{
  cb->begin(frame, batch, 4096 + batch);
  cb->log.renderpass = 100 + batch;
  cb->event(KORVA_SNAPSHOT_DRAW, 3, pipeline_a);
  cb->event(KORVA_SNAPSHOT_DRAW, 6, pipeline_a);
  cb->event(KORVA_SNAPSHOT_DRAW, 9, pipeline_b);
  if (secondary)
    cb->execute_secondary(secondary);
  cb->log.renderpass = 0;
  cb->event(KORVA_SNAPSHOT_COMPUTE, 1, kernel);
  cb->event(KORVA_SNAPSHOT_BLIT, 1, {});
  cb->end();
}

int workload()
{
  korva_measure_state state;
  if (!start(&state))
    return 1;
  const korva_device_info info = device_info();
  const uint32_t per_frame[] = {3, 2, 4, 1, 3};
  uint32_t batch = 0;
  for (uint32_t frame = 0; frame < 5; frame++) {
    korva_measure_poll_control_fifo(frame);
    std::deque<cmdbuf> cbs;
    cmdbuf secondary;
    for (uint32_t i = 0; i < per_frame[frame]; i++) {
      cmdbuf *cb = &cbs.emplace_back();
      cmdbuf *sec = nullptr;
      if (frame == 1 && i == 1) {
        secondary.begin(frame, 0, 0);
        secondary.log.renderpass = 0;
        secondary.event(KORVA_SNAPSHOT_DRAW, 12, pipeline_b);
        secondary.end();
        sec = &secondary;
      }
      record(cb, frame, batch++, sec);
      run(cb);
      submit(&state, cb);
    }
    korva_measure_collect_results(&state, &info);
  }
  free(state.ring);
  return 0;
}

int frames(uint32_t count)
{
  korva_measure_state state;
  if (!start(&state))
    return 1;
  const korva_device_info info = device_info();
  for (uint32_t frame = 0; frame < count; frame++) {
    if (frame == 20) {
      printf("frame 20\n");
      fflush(stdout);
      char line[64];
      if (!fgets(line, sizeof(line), stdin))
        return 3;
    }
    korva_measure_poll_control_fifo(frame);
    cmdbuf cb;
    cb.begin(frame, frame, 4096);
    cb.event(KORVA_SNAPSHOT_DRAW, 3, pipeline_a);
    cb.end();
    run(&cb);
    submit(&state, &cb);
    korva_measure_collect_results(&state, &info);
  }
  free(state.ring);
  return 0;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc < 2)
    return 2;
  const std::string cmd = argv[1];
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--setid") == 0 && setresuid(65534, 0, 0) != 0) {
      perror("setresuid");
      return 3;
    }
  }
  if (cmd == "setup") {
    korva_measure_state state;
    memset(&state, 0, sizeof(state));
    korva_measure_setup(&state);
    printf("%s\n", state.config ? "on" : "off");
    return 0;
  }
  if (cmd == "workload")
    return workload();
  if (cmd == "frames" && argc > 2)
    return frames((uint32_t)atoi(argv[2]));
  return 2;
}
