// A korva-sim scenario with one render node open, for the kernel-facing device-information code.
// Each test chooses its own device, so nothing is loaded before the test body runs.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "../sim/kernel/sim_fixture.h"

// Reply bytes in the scenario's "hex:" form.
inline std::string hex(const std::vector<uint8_t> &bytes)
{
  std::string s = "hex:";
  char b[3];
  for (uint8_t x : bytes) {
    snprintf(b, sizeof(b), "%02x", x);
    s += b;
  }
  return s;
}

class kernel_sim : public sim_fixture {
 protected:
  void SetUp() override {}

  // A scenario of one device with extra lines, and faults after it.
  void device(const std::string &lines, const std::string &faults = "")
  {
    load("[device]\n" + lines + "\n" + faults);
  }
};
