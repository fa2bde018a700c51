/*
 * Checks the BLAKE3 digest helpers against an outside reference and against fixed values. The
 * digest of generated bytes must match what the b3sum command prints for a file holding the same
 * bytes, so that tool has to be installed. The other tests convert digests to hex and back, and
 * compare and print them as eight 32-bit words.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "subprocess.h"
#include "util/os/blake3_digest.h"

namespace {

std::vector<uint8_t> pattern(size_t size)
{
  // Repeatable pseudo-random bytes. They come from bits 16 to 23 of the state because the low bits
  // of such a generator cycle quickly; the lowest one just alternates.
  std::vector<uint8_t> data(size);
  uint32_t x = 0x12345678;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245 + 12345;
    data[i] = (uint8_t)(x >> 16);
  }
  return data;
}

// Digests equal those of Debian's b3sum over sizes around every chunk and tree boundary of
// BLAKE3 (blocks of 64 bytes, chunks of 1024 bytes), up to 1 MiB.
TEST(Blake3DigestTest, EqualsB3sumFromZeroBytesToOneMebibyte)
{
  const size_t sizes[] = {0,    1,    2,    63,   64,   65,    127,   128,   1023,   1024,   1025,    2047,
                          2048, 2049, 3072, 4096, 8191, 16385, 31744, 65536, 100000, 524288, 1048575, 1048576};
  const std::string path = ::testing::TempDir() + "blake3_input." + std::to_string(getpid()) + ".bin";
  for (size_t size : sizes) {
    std::vector<uint8_t> data = pattern(size);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (size) {
      ASSERT_EQ(fwrite(data.data(), 1, size, f), size);
    }
    // Closing flushes the buffered bytes, which b3sum must find in the file.
    fclose(f);
    std::string expected = util_test::shell_output("b3sum --no-names '" + path + "'");
    // 64 hex digits and a newline; a missing b3sum stops the test here.
    ASSERT_EQ(expected.size(), 65u) << "b3sum output: " << expected;

    uint8_t digest[UTIL_HASH32_SIZE];
    util_blake3_digest(data.data(), size, digest);
    char hex[UTIL_HASH32_HEX_SIZE];
    util_hash32_to_hex(hex, digest);
    EXPECT_EQ(std::string(hex) + "\n", expected) << "size " << size;
  }
  unlink(path.c_str());
}

TEST(Blake3DigestTest, HexTextRoundTripsAndIsLowercaseHighNibbleFirst)
{
  uint8_t digest[UTIL_HASH32_SIZE];
  for (int i = 0; i < UTIL_HASH32_SIZE; i++)
    digest[i] = (uint8_t)(i * 0x11 + 0x0f);
  char hex[UTIL_HASH32_HEX_SIZE];
  // The filler shows that the conversion itself writes the terminator at hex[64].
  memset(hex, 'Z', sizeof(hex));
  util_hash32_to_hex(hex, digest);
  EXPECT_EQ(std::string(hex), "0f2031425364758697a8b9cadbecfd0e1f30415263748596a7b8c9daebfc0d1e");
  EXPECT_EQ(hex[64], '\0');

  uint8_t back[UTIL_HASH32_SIZE];
  util_hex_to_hash32(back, hex);
  EXPECT_EQ(memcmp(back, digest, sizeof(back)), 0);

  // Every byte value survives the round trip.
  for (int v = 0; v < 256; v += UTIL_HASH32_SIZE) {
    for (int i = 0; i < UTIL_HASH32_SIZE; i++)
      digest[i] = (uint8_t)(v + i);
    util_hash32_to_hex(hex, digest);
    util_hex_to_hash32(back, hex);
    EXPECT_EQ(memcmp(back, digest, sizeof(back)), 0) << v;
  }
}

TEST(Blake3DigestTest, WordForms)
{
  uint8_t digest[UTIL_HASH32_SIZE];
  util_blake3_digest("", 0, digest); // af1349b9 f5f9a1a6 ...
  // The digest bytes read as little-endian words: af 13 49 b9 becomes 0xb94913af.
  const uint32_t words[8] = {0xb94913af, 0xa6a1f9f5, 0xea4d40a0, 0x49c9dc36,
                             0xc925cb9b, 0xb712c1ad, 0xca939acc, 0x62321fe4};
  EXPECT_TRUE(util_hash32_equals_words(digest, words));
  // Flips the top bit of one word at a time, so a comparison that skipped a word would be caught.
  for (int i = 0; i < 8; i++) {
    uint32_t changed[8];
    memcpy(changed, words, sizeof(changed));
    changed[i] ^= 0x80000000u;
    EXPECT_FALSE(util_hash32_equals_words(digest, changed)) << "word " << i;
  }

  char *text = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&text, &len);
  util_hash32_fprint_words(f, digest);
  // The stream sets text and len on a flush or close, so they are read only after this.
  fclose(f);
  EXPECT_EQ(std::string(text, len), "0xb94913af, 0xa6a1f9f5, 0xea4d40a0, 0x49c9dc36, 0xc925cb9b, 0xb712c1ad, "
                                    "0xca939acc, 0x62321fe4");
  free(text);
}

} // namespace
