// 32-byte digests: BLAKE3 hashing, text form and word form.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define UTIL_HASH32_SIZE 32
// 64 lowercase hexadecimal digits and a NUL.
#define UTIL_HASH32_HEX_SIZE 65

// Writes 64 lowercase hex digits (two per byte, high nibble first) and a NUL.
void util_hash32_to_hex(char out[UTIL_HASH32_HEX_SIZE], const uint8_t digest[UTIL_HASH32_SIZE]);
// Inverse of util_hash32_to_hex for lowercase hex text of 64 characters; other characters are
// not rejected and give meaningless bytes.
void util_hex_to_hash32(uint8_t out[UTIL_HASH32_SIZE], const char *text);
// BLAKE3 (key-less) of the bytes.
void util_blake3_digest(const void *data, size_t size, uint8_t out[UTIL_HASH32_SIZE]);
// Prints the digest as eight little-endian 32-bit words "0x%08x, 0x%08x, ..." (no newline).
void util_hash32_fprint_words(FILE *stream, const uint8_t digest[UTIL_HASH32_SIZE]);
// Whether the digest read as eight little-endian 32-bit words equals words.
bool util_hash32_equals_words(const uint8_t digest[UTIL_HASH32_SIZE], const uint32_t words[8]);
