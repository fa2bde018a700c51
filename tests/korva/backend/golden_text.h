// Text goldens of the back end's tests: the actual text must equal the file's; with
// BACKEND_UPDATE_GOLDENS set the file is rewritten instead and the test skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline void expect_golden_text(const std::string &path, const std::string &actual) {
  if (getenv("BACKEND_UPDATE_GOLDENS")) {
    std::ofstream(path) << actual;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(actual, want.str());
}
