// The NAL-unit bit writer.
#include "vulkan/runtime/video/video_bitwriter.h"

namespace {

void store(vk_bitwriter *w, uint8_t byte)
{
   if (!w->overflow && w->length < w->capacity)
      w->buf[w->length] = byte;
   else
      w->overflow = true;
   w->length++;
}

// One byte through the emulation-prevention rule: after two zero bytes, a byte of 0 to 3 is
// preceded by 0x03, which itself ends the zero run.
void output_byte(vk_bitwriter *w, uint8_t byte)
{
   if (w->emulation_prevention && w->zero_run >= 2 && byte <= 3) {
      store(w, 3);
      w->zero_run = 0;
   }
   store(w, byte);
   w->zero_run = byte == 0 ? (uint8_t)(w->zero_run < 2 ? w->zero_run + 1 : 2) : 0;
}

void flush_word(vk_bitwriter *w)
{
   if (w->length + 4 > w->capacity || w->length + 4 < w->length)
      w->overflow = true;
   for (int shift = 24; shift >= 0; shift -= 8)
      output_byte(w, (uint8_t)(w->acc >> shift));
}

// Outputs the pending bits, a last partial byte too when asked, and leaves the accumulator empty.
void output_pending(vk_bitwriter *w, bool partial = false)
{
   const int pending = 32 - w->free_bits;
   const int bytes = partial ? (pending + 7) / 8 : pending / 8;
   for (int b = 0; b < bytes; b++)
      output_byte(w, (uint8_t)(w->acc >> (24 - 8 * b)));
   w->acc = 0;
   w->free_bits = 32;
}

// ue(v) of a code number up to 2^32 (se(v) of the most negative value reaches it).
void put_ue64(vk_bitwriter *w, uint64_t code)
{
   const uint64_t j = code + 1;
   const unsigned bits = 64 - (unsigned)__builtin_clzll(j);
   for (unsigned zeros = bits - 1; zeros;) {
      const unsigned piece = zeros > 32 ? 32 : zeros;
      vk_bitwriter_put_bits(w, piece, 0);
      zeros -= piece;
   }
   if (bits > 32) {
      vk_bitwriter_put_bits(w, bits - 32, (uint32_t)(j >> 32));
      vk_bitwriter_put_bits(w, 32, (uint32_t)j);
   } else {
      vk_bitwriter_put_bits(w, bits, (uint32_t)j);
   }
}

} // namespace

vk_bitwriter vk_bitwriter_start(uint8_t *buf, uint32_t capacity, uint32_t offset)
{
   vk_bitwriter w = {};
   w.free_bits = 32;
   if (buf && offset < capacity) {
      w.buf = buf + offset;
      w.capacity = capacity - offset;
   } else {
      // No buffer, or no room left in it: count only.
      w.overflow = true;
   }
   return w;
}

void vk_bitwriter_put_bits(vk_bitwriter *w, unsigned n, uint32_t value)
{
   if ((int)n < w->free_bits) {
      w->free_bits -= (int)n;
      w->acc |= value << w->free_bits;
      return;
   }
   int old_free = w->free_bits;
   w->acc |= value >> (n - (unsigned)old_free);
   flush_word(w);
   w->free_bits = old_free - (int)n + 32;
   w->acc = (int)n == old_free ? 0 : value << w->free_bits;
}

void vk_bitwriter_put_field(vk_bitwriter *w, unsigned n, uint32_t value)
{
   if (n < 32 && value >> n) {
      w->bad_value = true;
      value &= (1u << n) - 1;
   }
   vk_bitwriter_put_bits(w, n, value);
}

void vk_bitwriter_put_ue(vk_bitwriter *w, uint32_t value) { put_ue64(w, value); }

void vk_bitwriter_put_se(vk_bitwriter *w, int32_t value)
{
   // The code number of the most negative value, 2^32, needs the wider form.
   const int64_t v = value;
   put_ue64(w, (uint64_t)(v > 0 ? 2 * v - 1 : -2 * v));
}

void vk_bitwriter_nal_header(vk_bitwriter *w, unsigned nal_ref_idc, unsigned nal_unit_type)
{
   w->emulation_prevention = false;
   vk_bitwriter_put_bits(w, 24, 0);
   vk_bitwriter_put_bits(w, 8, 1);
   vk_bitwriter_put_bits(w, 1, 0);
   vk_bitwriter_put_field(w, 2, nal_ref_idc);
   vk_bitwriter_put_field(w, 5, nal_unit_type);
   output_pending(w);
   w->emulation_prevention = true;
}

void vk_bitwriter_trailing_bits(vk_bitwriter *w)
{
   vk_bitwriter_put_bits(w, 1, 1);
   if (w->free_bits % 8)
      vk_bitwriter_put_bits(w, (unsigned)(w->free_bits % 8), 0);
   output_pending(w);
}

uint64_t vk_bitwriter_bit_count(const vk_bitwriter *w)
{
   return 8 * (uint64_t)w->length + (uint64_t)(32 - w->free_bits);
}

void vk_bitwriter_flush_bits(vk_bitwriter *w) { output_pending(w, true); }
