// A korva-sim scenario with one render node open, for the kernel-facing device-information code.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "korva/sim/korva_sim.h"

class kernel_sim : public ::testing::Test {
 protected:
  int fd = -1;

  void load(const std::string &scenario)
  {
    if (fd >= 0)
      close(fd);
    std::string error;
    ASSERT_TRUE(korva_sim_load_scenario(scenario, &error)) << error;
    fd = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }

  // A scenario of one device with extra lines, and faults after it.
  void device(const std::string &lines, const std::string &faults = "")
  {
    load("[device]\n" + lines + "\n" + faults);
  }

  void TearDown() override
  {
    if (fd >= 0)
      close(fd);
  }
};
