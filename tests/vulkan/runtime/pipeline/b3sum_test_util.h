// BLAKE3 of bytes as the b3sum tool computes it: the independent reference of the runtime's
// hashes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "../../../util/cache_test_util.h"

inline std::vector<uint8_t> b3sum_raw(const void *data, size_t size)
{
   cache_test::TempDir dir;
   const std::string path = dir / "input.bin";
   std::ofstream(path, std::ios::binary).write((const char *)data, (std::streamsize)size);
   const util_test::process_result r = util_test::run_process({ZORN_B3SUM, "--raw", path});
   EXPECT_EQ(r.status, 0) << r.err;
   return std::vector<uint8_t>(r.out.begin(), r.out.end());
}
