/*
 * Writes formatted and plain text to one memory stream and checks the single terminated buffer
 * left after closing.
 */
#include "util/containers/memstream.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Memstream, CollectsText)
{
   char *buf = nullptr;
   size_t len = 0;
   util_memstream mem;
   ASSERT_TRUE(util_memstream_open(&mem, &buf, &len));
   fprintf(mem.f, "%s=%d;", "x", 42);
   std::string big(10000, 'z');
   fputs(big.c_str(), mem.f);
   ASSERT_TRUE(util_memstream_close(&mem));
   ASSERT_NE(buf, nullptr);
   // Closing comes first, as it settles buf and len; the terminator is not counted.
   EXPECT_EQ(len, 5 + big.size());
   EXPECT_EQ(strncmp(buf, "x=42;", 5), 0);
   EXPECT_EQ(buf[len], '\0');
   free(buf);
}

} // namespace
