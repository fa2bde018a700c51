// A simulated system loaded from a scenario, with one render-node descriptor open on it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "korva/sim/korva_sim.h"

class sim_fixture : public ::testing::Test {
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

  void SetUp() override { load("[device]\ndescription = vmr_gt2\n"); }

  void TearDown() override
  {
    if (fd >= 0)
      close(fd);
  }
};
