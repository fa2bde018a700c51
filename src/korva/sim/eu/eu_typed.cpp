// Typed surface reads, writes and atomics: SIMD8 messages of one slot group of the thread (the
// low or the high eight channels: control bits 5:4 from generation 7.5, 1 low and 2 high, 0
// the SIMD4x2 form of reads and writes; generation 7.0 sets bit 5 for the high group; typed
// atomics take bit 4 for it, and have a SIMD4x2 message of their own from generation 7.5). The payload is the header (its dword 7 the pixel mask the writes
// and atomics honour), the address components (U, V, R: one register each, as many as the
// message length leaves beside the data), then the data: one register per channel that the
// channel mask (control bits 3:0, a set bit disables the channel) enables, or the atomic's
// operands. In SIMD4x2 one register holds both slots' addresses and the next their four
// channels, slot s in dwords 4s to 4s + 3. The surface is a buffer (U the element), a 1D
// surface (V the array layer of an array), a 2D one (R the array layer of an array) or a 3D
// one (R the depth slice), at the level its MIP Count / LOD names, as for render targets.
// Texels outside the level read 0 and take no writes; a write of some channels keeps the
// others.
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"

namespace ksim::eu {

namespace {

// A message's surface, resolved once for its texels: the level, the layout of the slice placed
// last and the format's reader.
// A raw buffer's texels are the 32-bit words at each element's address, the whole word inside the
// buffer.
struct typed_access {
   ksim_eu_surface s;
   uint32_t level = 0;
   bool null = false;
   uint32_t header5 = 0;
   placed_layout placed;
   texel_reader reader;
   uint32_t format = 0; // the texels' format: the state's, R32_UINT for a raw buffer
   uint32_t bytes = 0;
   uint64_t raw_end = 0; // a raw buffer's end address (0 for other surfaces)

   bool address(const uint32_t c[3], uint64_t *out)
   {
      if (!texel_address(s, level, c, &placed, out))
         return false;
      return !raw_end || *out + bytes <= raw_end;
   }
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
   // The data port takes a raw buffer's elements (its bytes) as 32-bit unsigned texels.
   out->format = s.format == QSF_FORMAT_RAW && s.type == 4 ? (uint32_t)QSF_FORMAT_R32_UINT : s.format;
   std::string why;
   if (!texel_format_supported(out->format, &why))
      return m.fail("a typed access to binding-table entry " + std::to_string(bti) + " of " + why);
   // Typed messages reach the level the state's MIP Count / LOD names, as render targets do.
   out->level = s.type == 4 ? 0 : s.mip_count;
   texel_reader_of(out->format, &out->reader);
   out->bytes = texel_bytes(out->format);
   if (out->format != s.format)
      out->raw_end = s.base + (uint64_t)(s.width | s.height << 7 | s.depth << 21) + 1;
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

// Whether a typed read or write is in the SIMD4x2 form (generation 7.5 and 8: slot group 0).
bool simd4x2(const message &m)
{
   return m.d().device->info.verx10 >= 75 && (m.control() >> 4 & 3) == 0;
}

// The lanes that access memory: the execution mask, and for writes and atomics the header's
// pixel mask for the slot group. In SIMD4x2 the two slots, each live when any of its four
// channels is (and, for writes, any of its pixel mask's four bits).
bool typed_lanes(message &m, bool writes, bool atomic, uint32_t *lanes)
{
   uint32_t pixels = ~0u;
   if (writes && !m.payload(0, 7, &pixels))
      return false;
   if (!atomic && simd4x2(m)) {
      *lanes = 0;
      for (uint32_t s = 0; s < 2; s++)
         if ((m.mask >> (4 * s) & 0xf) && (pixels >> (4 * s) & 0xf))
            *lanes |= 1u << s;
      return true;
   }
   *lanes = m.mask & 0xff;
   if (writes)
      *lanes &= pixels >> (8 * high_group(m, atomic)) & 0xff;
   return true;
}

// Where a typed read's or write's lane finds its address and data and puts its result: SIMD8
// one register per address component and per enabled channel, lane l in dword l; SIMD4x2 the
// address of slot l in dwords 4l to 4l + 2 of one register, its four channels in dwords 4l to
// 4l + 3 of the next (and of the response).
struct typed_layout {
   bool slots = false;
   uint32_t count = 0; // address components (SIMD8)

   uint32_t lanes() const { return slots ? 2 : 8; }
   bool address(message &m, uint32_t l, uint32_t c[3]) const
   {
      c[0] = c[1] = c[2] = 0;
      for (uint32_t k = 0; k < (slots ? 3 : count) && k < 3; k++)
         if (!m.payload(slots ? 1 : 1 + k, slots ? 4 * l + k : l, &c[k]))
            return false;
      return true;
   }
   // Channel k, the r-th enabled one.
   bool data(message &m, uint32_t l, uint32_t k, uint32_t r, uint32_t *out) const
   {
      return slots ? m.payload(2, 4 * l + k, out) : m.payload(1 + count + r, l, out);
   }
   bool respond(message &m, uint32_t l, uint32_t k, uint32_t r, uint32_t v) const
   {
      return slots ? m.respond(0, 4 * l + k, v) : m.respond(r, l, v);
   }
};

bool texel_load(message &m, const typed_access &a, uint64_t address, uint32_t words[4])
{
   memset(words, 0, 16);
   return gpu_read(m.d(), address, words, a.bytes, m.error);
}

// The layout of a read or write, its address components counted from the message length
// beside `data_regs` data registers.
bool read_write_layout(message &m, uint32_t data_regs, typed_layout *out)
{
   out->slots = simd4x2(m);
   const uint32_t need = 2 + (out->slots ? (data_regs ? 1 : 0) : data_regs);
   if (m.mlen() < need)
      return m.fail("a typed message of " + std::to_string(m.mlen()) + " registers, too short for its address");
   out->count = out->slots ? 3 : m.mlen() - 1 - data_regs;
   return true;
}

bool address_count(message &m, uint32_t data_regs, uint32_t *count)
{
   if (m.mlen() < 2 + data_regs)
      return m.fail("a typed message of " + std::to_string(m.mlen()) + " registers, too short for its address");
   *count = m.mlen() - 1 - data_regs;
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

} // namespace

bool typed_read(message &m)
{
   typed_access a;
   typed_layout layout;
   uint32_t lanes = 0;
   if (!typed_surface(m, &a) || !typed_lanes(m, false, false, &lanes) || !read_write_layout(m, 0, &layout))
      return false;
   for (uint32_t l = 0; l < layout.lanes(); l++) {
      if (!(lanes >> l & 1))
         continue;
      uint32_t c[3], words[4] = {};
      uint64_t address;
      qsf_color_value v = {};
      if (!layout.address(m, l, c))
         return false;
      if (!a.null && a.address(c, &address)) {
         if (!texel_load(m, a, address, words))
            return false;
         v = texel_read(a.reader, words);
      }
      uint32_t r = 0;
      for (uint32_t k = 0; k < 4; k++) {
         if (m.control() >> k & 1)
            continue;
         if (!layout.respond(m, l, k, r++, v.u32[k]))
            return false;
      }
   }
   return true;
}

bool typed_write(message &m)
{
   typed_access a;
   typed_layout layout;
   uint32_t lanes = 0;
   const uint32_t channels = enabled_channels(m.control());
   if (!typed_surface(m, &a) || !typed_lanes(m, true, false, &lanes) || !read_write_layout(m, channels, &layout))
      return false;
   for (uint32_t l = 0; l < layout.lanes() && !a.null; l++) {
      if (!(lanes >> l & 1))
         continue;
      uint32_t c[3], words[4];
      uint64_t address;
      if (!layout.address(m, l, c))
         return false;
      if (!a.address(c, &address))
         continue;
      if (!texel_load(m, a, address, words))
         return false;
      qsf_color_value v = texel_read(a.reader, words);
      uint32_t r = 0;
      for (uint32_t k = 0; k < 4; k++) {
         if (m.control() >> k & 1)
            continue;
         if (!layout.data(m, l, k, r++, &v.u32[k]))
            return false;
      }
      texel_encode(a.format, v, words);
      if (!gpu_write(m.d(), address, words, a.bytes, m.error))
         return false;
   }
   return true;
}

// The SIMD4x2 typed atomic (generations 7.5 and 8, the second data cache's type 7): after the
// header, one register holds both slots' addresses (slot s's U, V and R in dwords 4s to
// 4s + 2) and the next their operands (dwords 4s and 4s + 1); slot s's old value returns in
// dword 4s. A slot takes part when any of its four channels is live and any of its four bits
// in the header's pixel mask is set.
bool typed_atomic_simd4x2(message &m)
{
   typed_access a;
   const uint32_t aop = m.control() & 0xf;
   const uint32_t operands = atomic_operands(aop);
   if (!typed_surface(m, &a))
      return false;
   if (m.mlen() < (operands ? 3u : 2u))
      return m.fail("a typed message of " + std::to_string(m.mlen()) + " registers, too short for its address");
   if (!a.null && a.bytes != 4)
      return m.fail("a typed atomic on surface format " + std::string(qsf_format_get_short_name(a.format)) +
                    ", which is not of 32-bit texels");
   uint32_t pixels;
   if (!m.payload(0, 7, &pixels))
      return false;
   for (uint32_t l = 0; l < 2; l++) {
      if (!(m.mask >> (4 * l) & 0xf) || !(pixels >> (4 * l) & 0xf))
         continue;
      uint32_t c[3], ops[2] = {0, 0};
      uint64_t address, old = 0, now;
      for (uint32_t k = 0; k < 3; k++)
         if (!m.payload(1, 4 * l + k, &c[k]))
            return false;
      for (uint32_t k = 0; k < operands; k++)
         if (!m.payload(2, 4 * l + k, &ops[k]))
            return false;
      if (!a.null && a.address(c, &address)) {
         const memory_atomic_guard guard(m.g->concurrent, address);
         if (!gpu_read(m.d(), address, &old, 4, m.error))
            return false;
         if (!atomic_op(aop, old, ops[0], ops[1], false, &now))
            return m.fail("atomic operation " + std::to_string(aop) + ", which the data port does not have");
         if (!gpu_write(m.d(), address, &now, 4, m.error))
            return false;
      }
      if ((m.control() >> 5 & 1) && !m.respond(0, 4 * l, (uint32_t)old))
         return false;
   }
   return true;
}

bool typed_atomic(message &m)
{
   typed_access a;
   uint32_t lanes = 0, count = 0;
   const uint32_t aop = m.control() & 0xf;
   const uint32_t operands = atomic_operands(aop);
   if (!typed_surface(m, &a) || !typed_lanes(m, true, true, &lanes) || !address_count(m, operands, &count))
      return false;
   if (!a.null && a.bytes != 4)
      return m.fail("a typed atomic on surface format " + std::string(qsf_format_get_short_name(a.format)) +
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
      if (!a.null && a.address(c, &address)) {
         const memory_atomic_guard guard(m.g->concurrent, address);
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
