// An MSB-first bit writer for NAL units: fixed-width fields, exponential-Golomb codes, the
// start code and NAL header, and the emulation-prevention rule of the H.264 byte stream. It
// counts every byte it produces and stores only those that fit its room; without a buffer it
// only counts.
#pragma once

#include <cstdint>

struct vk_bitwriter {
   uint8_t *buf;      // the unit's first byte, or null when only counting
   uint32_t capacity; // bytes the buffer can take from buf on
   uint32_t length;   // bytes produced so far, emulation-prevention bytes included
   uint32_t acc;      // pending bits from the most significant bit down
   int32_t free_bits; // 1 to 32; 32 means empty
   bool emulation_prevention;
   bool overflow;    // bytes are counted, not stored
   uint8_t zero_run; // zero bytes output just before (0, 1 or 2)
   bool bad_value;   // a field was given a value wider than the field
};

// A writer whose unit starts at buf + offset of a buffer of capacity bytes (buf null: counting).
vk_bitwriter vk_bitwriter_start(uint8_t *buf, uint32_t capacity, uint32_t offset);

// Appends the n (1 to 32) low bits of value, most significant first.
void vk_bitwriter_put_bits(vk_bitwriter *w, unsigned n, uint32_t value);
// As put_bits, but a value of n bits or more marks the writer bad (the unit is refused).
void vk_bitwriter_put_field(vk_bitwriter *w, unsigned n, uint32_t value);
// ue(v) and se(v).
void vk_bitwriter_put_ue(vk_bitwriter *w, uint32_t value);
void vk_bitwriter_put_se(vk_bitwriter *w, int32_t value);
// Start code 00 00 00 01 and the NAL header byte, written without emulation prevention.
void vk_bitwriter_nal_header(vk_bitwriter *w, unsigned nal_ref_idc, unsigned nal_unit_type);
// rbsp_trailing_bits and the output of every pending byte.
void vk_bitwriter_trailing_bits(vk_bitwriter *w);
// The bits produced so far, emulation-prevention bytes included, pending bits too.
uint64_t vk_bitwriter_bit_count(const vk_bitwriter *w);
// Outputs the pending bits as they stand, the last byte's low bits zero: for a unit that goes
// on elsewhere at the exact bit where the writer stopped.
void vk_bitwriter_flush_bits(vk_bitwriter *w);
