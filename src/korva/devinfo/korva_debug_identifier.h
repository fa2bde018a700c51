// The debug identifier block: a self-describing blob written into GPU-visible memory so that a
// memory dump or error capture can be tied to this driver, its build and a frame.
//
// Layout (little-endian): a 32-byte marker, then records one after the other without
// alignment, each starting with a u32 type and a u32 length that counts the 8-byte header:
// the driver record (a NUL-terminated text), the frame record (a u64 frame number) and the end
// record; then zero bytes up to the block size.
#pragma once

#include <cstddef>
#include <cstdint>

enum korva_debug_block_type : uint32_t {
  KORVA_DEBUG_BLOCK_TYPE_END = 1,
  KORVA_DEBUG_BLOCK_TYPE_DRIVER = 2,
  KORVA_DEBUG_BLOCK_TYPE_FRAME = 3,
};

inline constexpr size_t KORVA_DEBUG_IDENTIFIER_MARKER_SIZE = 32;

// Records are not aligned inside the block; these types read and write them in place. The
// driver record is the header followed by its NUL-terminated text.
struct __attribute__((packed)) korva_debug_block_base {
  uint32_t type;
  uint32_t length;
};

struct __attribute__((packed)) korva_debug_block_frame {
  korva_debug_block_base base;
  uint64_t frame_id;
};
static_assert(sizeof(korva_debug_block_frame) == 16);

// Writes the block into buffer and returns its size: the smallest multiple of 8 that leaves at
// least 8 zero bytes after the end record. The driver text is the caller's string, the product
// version and the source revision; it is cut so that the whole block fits in buffer_size bytes.
// Returns 0, writing nothing, when the buffer cannot hold even a block with an empty text
// (80 bytes).
size_t korva_debug_write_identifier_block(void *buffer, size_t buffer_size, const char *caller);

// The first record of the given type, or null. The walk stops at the end record and at any
// record that does not lie wholly inside the block.
void *korva_debug_find_identifier_record(void *block, size_t block_size, uint32_t type);
