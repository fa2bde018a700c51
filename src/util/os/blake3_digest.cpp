/*
 * Computes 32-byte BLAKE3 digests and converts them to and from hex text, and to little-endian
 * words for printing or comparing, always into storage or a stream that the caller supplies.
 */
#include "util/os/blake3_digest.h"

#include <blake3.h>

#include "util/containers/le_bytes.h"

static const char hex_digits[] = "0123456789abcdef";

void util_hash32_to_hex(char out[UTIL_HASH32_HEX_SIZE], const uint8_t digest[UTIL_HASH32_SIZE])
{
  for (int i = 0; i < UTIL_HASH32_SIZE; i++) {
    out[2 * i] = hex_digits[digest[i] >> 4];
    out[2 * i + 1] = hex_digits[digest[i] & 0xf];
  }
  out[2 * UTIL_HASH32_SIZE] = '\0';
}

// Maps '7' to 7 and 'c' to 12. Anything below 'a' takes the digit branch, so an uppercase 'A'
// would give 17.
static uint8_t hex_nibble(char c)
{
  return (uint8_t)(c < 'a' ? c - '0' : c - 'a' + 10);
}

void util_hex_to_hash32(uint8_t out[UTIL_HASH32_SIZE], const char *text)
{
  for (int i = 0; i < UTIL_HASH32_SIZE; i++)
    out[i] = (uint8_t)(hex_nibble(text[2 * i]) << 4 | hex_nibble(text[2 * i + 1]));
}

void util_blake3_digest(const void *data, size_t size, uint8_t out[UTIL_HASH32_SIZE])
{
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data, size);
  blake3_hasher_finalize(&hasher, out, UTIL_HASH32_SIZE);
}

void util_hash32_fprint_words(FILE *stream, const uint8_t digest[UTIL_HASH32_SIZE])
{
  // The first word is printed outside the loop so that separators fall only between words.
  fprintf(stream, "0x%08x", util_get_le32(digest));
  for (int i = 1; i < 8; i++)
    fprintf(stream, ", 0x%08x", util_get_le32(digest + 4 * i));
}

bool util_hash32_equals_words(const uint8_t digest[UTIL_HASH32_SIZE], const uint32_t words[8])
{
  for (int i = 0; i < 8; i++) {
    if (util_get_le32(digest + 4 * i) != words[i])
      return false;
  }
  return true;
}
