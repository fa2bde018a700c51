// A korva-sim scenario with one render node open, for the kernel-facing device-information code.
// Each test chooses its own device, so nothing is loaded before the test body runs.
#pragma once

#include <string>

#include "../sim/sim_fixture.h"

class kernel_sim : public sim_fixture {
 protected:
  void SetUp() override {}

  // A scenario of one device with extra lines, and faults after it.
  void device(const std::string &lines, const std::string &faults = "")
  {
    load("[device]\n" + lines + "\n" + faults);
  }
};
