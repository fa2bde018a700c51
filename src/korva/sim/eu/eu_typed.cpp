// Typed surface reads, writes and atomics: SIMD8 messages of one slot group of the thread (the
// low or the high eight channels: control bits 5:4 from generation 7.5, 1 low and 2 high;
// generation 7.0 sets bit 5 for the high group; typed atomics take bit 4 for it). The payload
// is the header (its dword 7 the pixel mask the writes and atomics honour), the address
// components (U, V, R: one register each, as many as the message length leaves beside the
// data), then the data: one register per channel that the channel mask (control bits 3:0, a
// set bit disables the channel) enables, or the atomic's operands. The surface is a buffer (U
// the element), a 1D surface (V the array layer of an array) or a 2D one (R the array layer of
// an array) at level 0. Texels outside the surface read 0 and take no writes; a write of some
// channels keeps the others.
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"

namespace ksim::eu {

namespace {

struct typed_access {
   ksim_eu_surface s;
   bool null = false;
   uint32_t header5 = 0;
};

// The surface of a typed message.
bool typed_surface(message &m, typed_access *out)
{
   const uint32_t bti = m.bti();
   if (bti >= 253)
      return m.fail("a typed access to binding-table index " + std::to_string(bti) + ", which names no surface");
   if (!m.header())
      return m.fail("a typed message without its header");
   if (!binding_surface(m, bti, &out->s))
      return false;
   const ksim_eu_surface &s = out->s;
   if (s.type == 7) {
      out->null = true;
      return true;
   }
   if (s.type > 2 && s.type != 4)
      return m.fail("a typed access to binding-table entry " + std::to_string(bti) + ", whose surface is of type " +
                    std::to_string(s.type) + ", which korva-sim does not carry out");
   std::string why;
   if (!texel_format_supported(s.format, &why))
      return m.fail("a typed access to binding-table entry " + std::to_string(bti) + " of " + why);
   if (s.type != 4 && s.min_lod != 0)
      return m.fail("a typed access to level " + std::to_string(s.min_lod) + " of binding-table entry " +
                    std::to_string(bti) + ", which korva-sim does not carry out");
   return true;
}

// The slot group's first payload lane in the thread (0 or 8) and the channel mask's count.
uint32_t high_group(const message &m, bool atomic)
{
   if (atomic)
      return m.control() >> 4 & 1;
   return m.d().device->info.verx10 == 70 ? m.control() >> 5 & 1 : (m.control() >> 4 & 3) == 2;
}

uint32_t enabled_channels(uint32_t control)
{
   uint32_t n = 0;
   for (uint32_t k = 0; k < 4; k++)
      n += !(control >> k & 1);
   return n;
}

// The lanes that access memory: the execution mask, and for writes and atomics the header's
// pixel mask for the slot group.
bool typed_lanes(message &m, bool writes, bool atomic, uint32_t *lanes)
{
   if (!atomic && m.d().device->info.verx10 >= 75 && (m.control() >> 4 & 3) == 0)
      return m.fail("a typed SIMD4x2 message, which korva-sim does not carry out");
   *lanes = m.mask & 0xff;
   if (writes) {
      uint32_t pixels;
      if (!m.payload(0, 7, &pixels))
         return false;
      *lanes &= pixels >> (8 * high_group(m, atomic)) & 0xff;
   }
   return true;
}

// The address components of lane l: as many as there are, the missing ones 0.
bool coordinates(message &m, uint32_t count, uint32_t l, uint32_t c[3])
{
   c[0] = c[1] = c[2] = 0;
   for (uint32_t k = 0; k < count && k < 3; k++)
      if (!m.payload(1 + k, l, &c[k]))
         return false;
   return true;
}

bool texel_load(message &m, const ksim_eu_surface &s, uint64_t address, uint32_t words[4])
{
   memset(words, 0, 16);
   return gpu_read(m.d(), address, words, texel_bytes(s.format), m.error);
}

bool address_count(message &m, uint32_t data_regs, uint32_t *count)
{
   if (m.mlen() < 2 + data_regs)
      return m.fail("a typed message of " + std::to_string(m.mlen()) + " registers, too short for its address");
   *count = m.mlen() - 1 - data_regs;
   return true;
}

} // namespace

bool typed_read(message &m)
{
   typed_access a;
   uint32_t lanes, count;
   if (!typed_surface(m, &a) || !typed_lanes(m, false, false, &lanes) || !address_count(m, 0, &count))
      return false;
   for (uint32_t l = 0; l < 8; l++) {
      if (!(lanes >> l & 1))
         continue;
      uint32_t c[3], words[4] = {};
      uint64_t address;
      qsf_color_value v = {};
      if (!coordinates(m, count, l, c))
         return false;
      if (!a.null && texel_address(a.s, c, &address)) {
         if (!texel_load(m, a.s, address, words))
            return false;
         v = texel_decode(a.s.format, words);
      }
      uint32_t r = 0;
      for (uint32_t k = 0; k < 4; k++) {
         if (m.control() >> k & 1)
            continue;
         if (!m.respond(r++, l, v.u32[k]))
            return false;
      }
   }
   return true;
}

bool typed_write(message &m)
{
   typed_access a;
   uint32_t lanes, count;
   const uint32_t channels = enabled_channels(m.control());
   if (!typed_surface(m, &a) || !typed_lanes(m, true, false, &lanes) || !address_count(m, channels, &count))
      return false;
   for (uint32_t l = 0; l < 8 && !a.null; l++) {
      if (!(lanes >> l & 1))
         continue;
      uint32_t c[3], words[4];
      uint64_t address;
      if (!coordinates(m, count, l, c))
         return false;
      if (!texel_address(a.s, c, &address))
         continue;
      if (!texel_load(m, a.s, address, words))
         return false;
      qsf_color_value v = texel_decode(a.s.format, words);
      uint32_t r = 0;
      for (uint32_t k = 0; k < 4; k++) {
         if (m.control() >> k & 1)
            continue;
         if (!m.payload(1 + count + r++, l, &v.u32[k]))
            return false;
      }
      texel_encode(a.s.format, v, words);
      if (!gpu_write(m.d(), address, words, texel_bytes(a.s.format), m.error))
         return false;
   }
   return true;
}

bool typed_atomic(message &m)
{
   typed_access a;
   uint32_t lanes, count;
   const uint32_t aop = m.control() & 0xf;
   const uint32_t operands = atomic_operands(aop);
   if (!typed_surface(m, &a) || !typed_lanes(m, true, true, &lanes) || !address_count(m, operands, &count))
      return false;
   if (!a.null && texel_bytes(a.s.format) != 4)
      return m.fail("a typed atomic on surface format " + std::string(qsf_format_get_short_name(a.s.format)) +
                    ", which is not of 32-bit texels");
   for (uint32_t l = 0; l < 8; l++) {
      if (!(lanes >> l & 1))
         continue;
      uint32_t c[3], ops[2] = {0, 0};
      uint64_t address, old = 0, now;
      if (!coordinates(m, count, l, c))
         return false;
      for (uint32_t k = 0; k < operands; k++)
         if (!m.payload(1 + count + k, l, &ops[k]))
            return false;
      if (!a.null && texel_address(a.s, c, &address)) {
         if (!gpu_read(m.d(), address, &old, 4, m.error))
            return false;
         if (!atomic_op(aop, old, ops[0], ops[1], false, &now))
            return m.fail("atomic operation " + std::to_string(aop) + ", which the data port does not have");
         if (!gpu_write(m.d(), address, &now, 4, m.error))
            return false;
      }
      if ((m.control() >> 5 & 1) && !m.respond(0, l, (uint32_t)old))
         return false;
   }
   return true;
}

} // namespace ksim::eu
