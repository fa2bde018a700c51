// The scalar-IR interpreter's synchronisation: fences as ordering points, the barrier message
// handed to the workgroup, the timestamp register, and the workgroup runner whose threads run in
// lockstep up to each barrier.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "korva/backend/isa/pav_opcodes.h"
#include "scalar_interp_internal.h"

namespace scalar_interp_detail {

namespace {

constexpr unsigned TIMESTAMP_ARF = 0xc0;

bool reads_timestamp(const pav_scalar_insn *i) {
  return i->opcode == PAV_OPCODE_MOV && i->sources >= 1 &&
         i->src[0].hw.file == PAV_ARCHITECTURE_REGISTER_FILE && i->src[0].hw.nr == TIMESTAMP_ARF;
}

} // namespace

bool machine::sync_message() {
  switch (cur->opcode) {
  case PAV_OPCODE_MEMORY_FENCE:
  case PAV_OPCODE_INTERLOCK: {
    // Memory is coherent at once here: the fence completes and writes its register, which the
    // scheduling fence and later reads wait on.
    if (cur->dst.hw.file != PAV_VGRF)
      fail("a fence without a register to write");
    pav_scalar_reg d = cur->dst;
    d.hw.type = PAV_TYPE_UD;
    for (unsigned c = 0; c < cur->exec_size; c++)
      write_raw(d, c, 0);
    st.fences++;
    return true;
  }
  case PAV_OPCODE_BARRIER: {
    if (cur->sources < 1 || cur->src[0].hw.file != PAV_VGRF)
      fail("a barrier without its payload register");
    pav_scalar_reg payload = cur->src[0];
    payload.hw.type = PAV_TYPE_UD;
    payload.stride = 1;
    const uint32_t dword2 = uint32_t(read_raw(payload, 2, true));
    if (!cfg.barrier)
      fail("a barrier message outside a workgroup run");
    st.barriers.push_back(dword2);
    cfg.barrier(dword2);
    return true;
  }
  default: break;
  }
  if (!reads_timestamp(cur))
    return false;
  if (cur->exec_size > 4)
    fail("reads %u channels of the 4-dword timestamp register", unsigned(cur->exec_size));
  const uint64_t t = st.timestamp;
  const uint32_t dwords[4] = {uint32_t(t), uint32_t(t >> 32), 0, 0};
  pav_scalar_reg d = cur->dst;
  d.hw.type = PAV_TYPE_UD;
  for (unsigned c = 0; c < cur->exec_size; c++) {
    bool strict;
    if (enabled(c, &strict))
      write_raw(d, c, dwords[c]);
  }
  st.timestamp += cfg.timestamp_step;
  return true;
}

} // namespace scalar_interp_detail

std::vector<scalar_interp_result>
scalar_interp_run_workgroup(const scalar_program &program,
                            const std::vector<scalar_interp_config> &threads) {
  const size_t n = threads.size();
  std::vector<scalar_interp_result> results(n);
  if (n == 0)
    return results;
  // One thread runs at a time: the turn passes on at each barrier and at each thread's end, so
  // the memory the threads share is never touched by two at once.
  std::mutex lock;
  std::condition_variable turn_changed;
  size_t turn = 0;
  std::vector<bool> finished(n, false);
  std::vector<size_t> passed(n, 0);
  auto next = [&](size_t from) {
    for (size_t k = 1; k <= n; k++)
      if (!finished[(from + k) % n])
        return (from + k) % n;
    return from;
  };
  std::vector<scalar_interp_config> configs = threads;
  for (size_t t = 0; t < n; t++)
    configs[t].barrier = [&, t](uint32_t) {
      std::unique_lock<std::mutex> held(lock);
      passed[t]++;
      turn = next(t);
      turn_changed.notify_all();
      turn_changed.wait(held, [&] { return turn == t; });
    };
  std::vector<std::thread> workers;
  for (size_t t = 0; t < n; t++)
    workers.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> held(lock);
        turn_changed.wait(held, [&] { return turn == t; });
      }
      results[t] = scalar_interp_run(program, configs[t]);
      std::unique_lock<std::mutex> held(lock);
      finished[t] = true;
      turn = next(t);
      turn_changed.notify_all();
    });
  for (std::thread &w : workers)
    w.join();
  for (size_t t = 1; t < n; t++)
    if (passed[t] != passed[0]) {
      for (scalar_interp_result &r : results) {
        r.ok = false;
        r.message = "the threads of the workgroup passed different numbers of barriers";
      }
      break;
    }
  return results;
}
