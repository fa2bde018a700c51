// The shared functions a compute thread's messages reach: the data port (untyped surface reads,
// writes and atomics, byte scattered reads and writes, OWord block and scratch block messages,
// shared local memory, stateless and 64-bit addresses, memory fences) and the gateway
// (barriers). Every surface access goes through the binding table and the surface state in
// memory, bounds included.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "korva/sim/eu/eu_dispatch.h"

namespace ksim::eu {

// One thread group's shared state.
struct group_state {
   const ksim_eu_dispatch *d = nullptr;
   std::vector<uint8_t> slm;
   std::vector<ksim_eu_thread> *threads = nullptr;
   uint32_t barrier_arrived = 0;
};

bool send_message(group_state *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc,
                  uint32_t mask, std::string *error);

} // namespace ksim::eu
