// The debug identifier block (layout, lookup, buffers too small for the caller's text, damaged
// blocks) and the device and driver UUIDs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "korva/devinfo/korva_debug_identifier.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_uuid.h"

namespace {

const std::string kBuildSuffix = std::string(" ") + KORVA_VERSION_TEXT + " build  (" + KORVA_SOURCE_REVISION + ")";

uint32_t u32_at(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

TEST(IdentifierBlock, LayoutWithAnEmptyCallerString) {
  uint8_t buffer[512];
  memset(buffer, 0xEE, sizeof(buffer));
  const size_t used = korva_debug_write_identifier_block(buffer, sizeof(buffer), "");
  const std::string text = kBuildSuffix;
  ASSERT_EQ(text[0], ' ');
  EXPECT_EQ(used, (text.size() + 80) / 8 * 8);

  const uint8_t half[16] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
                            0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  EXPECT_EQ(memcmp(buffer, half, 16), 0);
  EXPECT_EQ(memcmp(buffer + 16, half, 16), 0);

  EXPECT_EQ(u32_at(buffer + 32), uint32_t(KORVA_DEBUG_BLOCK_TYPE_DRIVER));
  const uint32_t driver_length = u32_at(buffer + 36);
  EXPECT_EQ(driver_length, 8 + text.size() + 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(buffer + 40), text.c_str());

  // The frame record directly follows the driver record, with frame number 0.
  auto *frame = static_cast<korva_debug_block_frame *>(
      korva_debug_find_identifier_record(buffer, used, KORVA_DEBUG_BLOCK_TYPE_FRAME));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(frame) - buffer, ptrdiff_t(32 + driver_length));
  EXPECT_EQ(frame->base.length, 16u);
  EXPECT_EQ(frame->frame_id, 0u);

  // The end record, then zeros up to the size and the caller's bytes beyond it.
  uint8_t *end = static_cast<uint8_t *>(korva_debug_find_identifier_record(buffer, used, KORVA_DEBUG_BLOCK_TYPE_END));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end, reinterpret_cast<uint8_t *>(frame) + 16);
  EXPECT_EQ(u32_at(end + 4), 8u);
  EXPECT_GE(buffer + used - (end + 8), 8);
  for (uint8_t *p = end + 8; p < buffer + used; p++)
    EXPECT_EQ(*p, 0) << p - buffer;
  EXPECT_EQ(buffer[used], 0xEE);

  EXPECT_EQ(korva_debug_find_identifier_record(buffer, used, KORVA_DEBUG_BLOCK_TYPE_DRIVER), buffer + 32);
  EXPECT_EQ(korva_debug_find_identifier_record(buffer, used, 7), nullptr);
}

TEST(IdentifierBlock, FrameNumberAdvancesInPlace) {
  uint8_t buffer[256];
  const size_t used = korva_debug_write_identifier_block(buffer, sizeof(buffer), "abc");
  auto *frame = static_cast<korva_debug_block_frame *>(
      korva_debug_find_identifier_record(buffer, used, KORVA_DEBUG_BLOCK_TYPE_FRAME));
  ASSERT_NE(frame, nullptr);
  frame->frame_id++;
  frame->frame_id++;
  uint64_t v;
  memcpy(&v, reinterpret_cast<uint8_t *>(frame) + 8, 8);
  EXPECT_EQ(v, 2u);
}

// A caller string longer than the buffer allows: the text is cut so that the whole block fits
// (every buffer is a heap block of exactly its size, so the sanitizer sees any overrun).
TEST(IdentifierBlock, LongCallerStringNeverOverrunsTheBuffer) {
  const std::string caller(1000, 'q');
  for (size_t size = 0; size <= 400; size++) {
    SCOPED_TRACE(size);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size ? size : 1]);
    const size_t used = korva_debug_write_identifier_block(buffer.get(), size, caller.c_str());
    if (size < 80) {
      EXPECT_EQ(used, 0u);
      continue;
    }
    ASSERT_LE(used, size);
    EXPECT_GT(used, size - 8);
    EXPECT_EQ(used % 8, 0u);
    const char *text = reinterpret_cast<const char *>(buffer.get() + 40);
    const size_t length = strnlen(text, used - 40);
    EXPECT_EQ(used, (length + 80) / 8 * 8);
    EXPECT_EQ(std::string(text, length), (caller + kBuildSuffix).substr(0, length));
    EXPECT_NE(korva_debug_find_identifier_record(buffer.get(), used, KORVA_DEBUG_BLOCK_TYPE_END), nullptr);
  }
}

TEST(IdentifierBlock, LookupStopsAtDamagedRecords) {
  uint8_t buffer[256];
  const size_t used = korva_debug_write_identifier_block(buffer, sizeof(buffer), "x");
  // A zero length would loop forever; a length past the block would read outside it.
  const uint32_t lengths[] = {0, 7, uint32_t(used), 0xffffffffu};
  for (uint32_t bad : lengths) {
    uint8_t copy[256];
    memcpy(copy, buffer, sizeof(copy));
    memcpy(copy + 36, &bad, 4);
    EXPECT_EQ(korva_debug_find_identifier_record(copy, used, KORVA_DEBUG_BLOCK_TYPE_FRAME), nullptr) << bad;
  }
  // A block cut short of its records, or shorter than the marker.
  EXPECT_EQ(korva_debug_find_identifier_record(buffer, 50, KORVA_DEBUG_BLOCK_TYPE_FRAME), nullptr);
  EXPECT_EQ(korva_debug_find_identifier_record(buffer, 20, KORVA_DEBUG_BLOCK_TYPE_DRIVER), nullptr);
  // Without an end record the walk stops at the end of the block.
  uint8_t no_end[256];
  memcpy(no_end, buffer, sizeof(no_end));
  uint8_t *end = static_cast<uint8_t *>(korva_debug_find_identifier_record(no_end, used, KORVA_DEBUG_BLOCK_TYPE_END));
  ASSERT_NE(end, nullptr);
  const uint32_t other = 9;
  memcpy(end, &other, 4);
  EXPECT_EQ(korva_debug_find_identifier_record(no_end, used, 5), nullptr);
}

korva_device_info sample_device() {
  korva_device_info d;
  memset(&d, 0, sizeof(d));
  d.pci_device_id = 0x7530;
  d.pci_revision_id = 0xb2;
  d.pci_domain = 0x0102;
  d.pci_bus = 0x03;
  d.pci_dev = 0x04;
  d.pci_func = 0x05;
  return d;
}

TEST(DeviceUuid, PciIdentityLittleEndian) {
  const korva_device_info d = sample_device();
  uint8_t uuid[20];
  memset(uuid, 0xEE, sizeof(uuid));
  korva_device_uuid(uuid, &d, sizeof(uuid)); // at most 16 bytes are written
  const uint16_t vendor = KORVA_PCI_VENDOR_ID;
  const uint8_t want[16] = {uint8_t(vendor), uint8_t(vendor >> 8), 0x30, 0x75, 0xb2, 0x00, 0x02, 0x01,
                            0x03, 0x04, 0x05, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(uuid, want, 16), 0);
  for (int i = 16; i < 20; i++)
    EXPECT_EQ(uuid[i], 0xEE);

  uint8_t part[16];
  memset(part, 0xEE, sizeof(part));
  korva_device_uuid(part, &d, 4);
  EXPECT_EQ(memcmp(part, want, 4), 0);
  EXPECT_EQ(part[4], 0xEE);
}

TEST(DriverUuid, DependsOnTheSwizzleByteAndIsCutToSize) {
  korva_device_info d = sample_device();
  uint8_t a[32], b[32], again[32];
  korva_driver_uuid(a, &d, sizeof(a));
  korva_driver_uuid(again, &d, sizeof(again));
  EXPECT_EQ(memcmp(a, again, 32), 0);
  d.pci_device_id = 0x1111; // the PCI identity is not part of it
  korva_driver_uuid(again, &d, sizeof(again));
  EXPECT_EQ(memcmp(a, again, 32), 0);
  d.bit6_swizzle = 1;
  korva_driver_uuid(b, &d, sizeof(b));
  EXPECT_NE(memcmp(a, b, 32), 0);

  uint8_t cut[40];
  memset(cut, 0xEE, sizeof(cut));
  korva_driver_uuid(cut, &d, 16);
  EXPECT_EQ(memcmp(cut, b, 16), 0);
  EXPECT_EQ(cut[16], 0xEE);
  korva_driver_uuid(cut, &d, sizeof(cut));
  EXPECT_EQ(memcmp(cut, b, 32), 0);
  EXPECT_EQ(cut[32], 0xEE);
}

} // namespace
