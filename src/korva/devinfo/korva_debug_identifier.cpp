// The debug identifier block.
#include "korva/devinfo/korva_debug_identifier.h"

#include <cstdio>
#include <cstring>

namespace {

// Writes and searches a block of tagged records that opens with a 32-byte marker, made of these 16
// bytes twice. The writer limits the text first, then lays the driver, frame and end records back
// to back and zeroes the rest. The finder steps from record to record by their length fields, so
// each length must be exact.
constexpr uint8_t kMarkerHalf[16] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
                                     0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

constexpr size_t kHeader = sizeof(korva_debug_block_base);
constexpr size_t kFrame = sizeof(korva_debug_block_frame);
// Marker, driver header, text terminator, frame record, end record, at least 8 zero bytes, and
// rounding to 8: a text of n characters needs (n + 80) rounded down to 8 bytes.
constexpr size_t kFixed = KORVA_DEBUG_IDENTIFIER_MARKER_SIZE + kHeader + 1 + kFrame + kHeader;
// Equals block_size_for(0), the block with an empty text.
constexpr size_t kMinBlock = 80;

// The fixed parts take 65 bytes, the zero tail at least 8, and 7 more make the mask round up. A
// text of 7 gives 80 bytes with 8 zeros; a text of 8 gives 88 with 15.
size_t block_size_for(size_t text_length) { return (text_length + 80) & ~size_t(7); }

// Copies through memcpy because a record may start at any byte offset.
void put_header(uint8_t *at, uint32_t type, uint32_t length) {
  const korva_debug_block_base base = {type, length};
  memcpy(at, &base, sizeof(base));
}

} // namespace

size_t korva_debug_write_identifier_block(void *buffer, size_t buffer_size, const char *caller) {
  static_assert(kFixed + 8 <= kMinBlock);
  // Also keeps the subtraction below from wrapping around.
  if (buffer_size < kMinBlock)
    return 0;
  // The longest text whose block still fits: (n + 80) & ~7 <= buffer_size.
  const size_t max_text = (buffer_size & ~size_t(7)) - 73;

  uint8_t *out = static_cast<uint8_t *>(buffer);
  memcpy(out, kMarkerHalf, sizeof(kMarkerHalf));
  memcpy(out + sizeof(kMarkerHalf), kMarkerHalf, sizeof(kMarkerHalf));

  uint8_t *driver = out + KORVA_DEBUG_IDENTIFIER_MARKER_SIZE;
  char *text = reinterpret_cast<char *>(driver + kHeader);
  int n = snprintf(text, max_text + 1, "%s %s build  (%s)", caller ? caller : "", KORVA_VERSION_TEXT,
                   KORVA_SOURCE_REVISION);
  // snprintf returns the untruncated length, so it is clamped to what was stored. A 100-byte
  // buffer allows 23 characters, for a 96-byte block. A formatting error leaves an empty text.
  size_t text_length = n < 0 ? 0 : static_cast<size_t>(n) < max_text ? static_cast<size_t>(n) : max_text;
  text[text_length] = '\0';
  // Counts the terminator, so the frame record starts right after it.
  const uint32_t driver_length = static_cast<uint32_t>(kHeader + text_length + 1);
  put_header(driver, KORVA_DEBUG_BLOCK_TYPE_DRIVER, driver_length);

  uint8_t *frame = driver + driver_length;
  put_header(frame, KORVA_DEBUG_BLOCK_TYPE_FRAME, static_cast<uint32_t>(kFrame));
  const uint64_t frame_id = 0;
  memcpy(frame + kHeader, &frame_id, sizeof(frame_id));

  uint8_t *end = frame + kFrame;
  put_header(end, KORVA_DEBUG_BLOCK_TYPE_END, static_cast<uint32_t>(kHeader));

  const size_t used = block_size_for(text_length);
  const size_t tail = static_cast<size_t>(end + kHeader - out);
  memset(end + kHeader, 0, used - tail);
  return used;
}

// Skips the marker without checking it. The result points into the caller's block and may be
// unaligned.
void *korva_debug_find_identifier_record(void *block, size_t block_size, uint32_t type) {
  uint8_t *bytes = static_cast<uint8_t *>(block);
  size_t pos = KORVA_DEBUG_IDENTIFIER_MARKER_SIZE;
  while (pos < block_size && block_size - pos >= kHeader) {
    korva_debug_block_base base;
    memcpy(&base, bytes + pos, sizeof(base));
    // A length below 8, zero included, would keep the walk from advancing properly; one beyond the
    // remaining bytes would carry it out of the block.
    if (base.length < kHeader || base.length > block_size - pos)
      return nullptr; // a record that does not lie inside the block
    // Tested before the end check, so the end record itself can be searched for.
    if (base.type == type)
      return bytes + pos;
    if (base.type == KORVA_DEBUG_BLOCK_TYPE_END)
      return nullptr;
    pos += base.length;
  }
  return nullptr;
}
