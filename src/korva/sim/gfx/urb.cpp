// The vertex stage's URB entries and the URB write messages of its threads. 3DSTATE_URB_VS
// allocates VS Number of URB Entries entries of VS URB Entry Allocation Size + 1 64-byte units
// from VS URB Starting Address (8 KiB units); an entry's handle is its place in the URB in
// 64-byte units. The message's function bits (generations 7 and 7.5: opcode 2:0, global offset
// 13:3, swizzle 14, per-slot offset 16; generation 8: opcode 3:0, global offset 14:4, swizzle
// or channel masks 15, per-slot offset 17) choose among:
// - write HWord (0) and write OWord (1): a header (the halves' handles in dwords 0 and 1, their
//   per-slot offsets in dwords 3 and 4, their channel masks in bits 8-11 and 12-15 of dword 5)
//   and data registers; interleaved, each register holds one 16-byte slot of each half's entry
//   (dwords 0-3 and 4-7), else the registers follow one another in half 0's entry. The global
//   and per-slot offsets count 32 bytes for HWords, 16 for OWords;
// - SIMD8 write (7, generation 8): a register of handles, one per channel, then the per-slot
//   offsets (16-byte units) and the channel masks (bits 23:16) when the descriptor says so, then
//   one register per component written (none: the message writes nothing).
// Reads: generation 8's SIMD8 read (8): a register of handles, then the per-slot offsets when the
// descriptor says so; response register k holds dword k from the slot of each channel's entry.
// The OWord read (3): the header's handles and per-slot offsets; interleaved, each response
// register holds one slot of each half's entry, else the slots of half 0's entry.
// A handle's dword may carry a geometry thread's instance number in bits 31:27, which are not
// part of the handle.
#include <string.h>

#include <string>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/gfx/vertex_stage.h"

using namespace ksim::eu;

namespace ksim::cs {

namespace {

struct urb_fields {
   uint32_t opcode, offset;
   bool swizzle, per_slot;
};

urb_fields fields_of(int ver, uint32_t desc)
{
   if (ver >= 8)
      return {desc & 0xf, desc >> 4 & 0x7ff, (desc >> 15 & 1) != 0, (desc >> 17 & 1) != 0};
   return {desc & 7, desc >> 3 & 0x7ff, (desc >> 14 & 1) != 0, (desc >> 16 & 1) != 0};
}

// Writes value into dword `at` of `entry`, the one `handle` names (null: none the thread was
// given, found once for all of a handle's dwords); false with the reason.
bool write_dword(urb_space &u, message &m, uint32_t *entry, uint32_t handle, uint64_t at, uint32_t value)
{
   if (!entry)
      return m.fail("a URB write to handle " + std::to_string(handle) + ", which the thread was not given");
   if (at >= u.entry_dwords)
      return m.fail("a URB write to dword " + std::to_string(at) + " of an entry of " +
                    std::to_string(u.entry_dwords) + " dwords");
   entry[at] = value;
   return true;
}

bool simd8_write(urb_space &u, message &m, const urb_fields &f)
{
   const bool masked = f.swizzle; // bit 15 of a SIMD8 write: channel masks follow
   const uint32_t first_data = 1 + (f.per_slot ? 1 : 0) + (masked ? 1 : 0);
   // The handles alone (a geometry thread that emitted nothing ends on one) write nothing.
   if (m.mlen() < first_data)
      return m.fail("a SIMD8 URB write of " + std::to_string(m.mlen()) + " registers, short of its " +
                    std::to_string(first_data) + " of handles, offsets and masks");
   const uint32_t data = m.mlen() - first_data;
   // The whole payload in the register file: a channel whose dwords all land in its entry takes
   // them straight from the payload.
   const bool in_file = m.insn.src[0].file == PAV_GENERAL_REGISTER_FILE && m.insn.src[0].nr + m.mlen() <= 128;
   for (uint32_t ch = 0; ch < 8; ch++) {
      if (!(m.mask >> ch & 1))
         continue;
      uint32_t handle = 0, slot_offset = 0, channel_mask = 0xff0000;
      if (!m.payload(0, ch, &handle) || (f.per_slot && !m.payload(1, ch, &slot_offset)) ||
          (masked && !m.payload(f.per_slot ? 2 : 1, ch, &channel_mask)))
         return false;
      const uint64_t base = 4ull * ((uint64_t)f.offset + slot_offset);
      uint32_t *entry = urb_entry(u, handle);
      if (in_file && entry && base + data <= u.entry_dwords) {
         const uint8_t *from = m.sent + first_data * 32 + ch * 4;
         for (uint32_t k = 0; k < data; k++)
            if (channel_mask >> (16 + k % 8) & 1)
               memcpy(&entry[base + k], from + k * 32, 4);
         continue;
      }
      for (uint32_t k = 0; first_data + k < m.mlen(); k++) {
         uint32_t v = 0;
         if (!(channel_mask >> (16 + k % 8) & 1))
            continue;
         if (!m.payload(first_data + k, ch, &v) || !write_dword(u, m, entry, handle, base + k, v))
            return false;
      }
   }
   return true;
}

// HWord and OWord writes.
bool block_write(urb_space &u, message &m, const urb_fields &f)
{
   if (!m.header())
      return m.fail("a URB write without a header");
   const uint32_t unit = f.opcode == 0 ? 8 : 4; // dwords per offset unit
   uint32_t handle[2], slot_offset[2] = {0, 0}, masks = 0;
   if (!m.payload(0, 0, &handle[0]) || !m.payload(0, 1, &handle[1]) || !m.payload(0, 5, &masks) ||
       (f.per_slot && (!m.payload(0, 3, &slot_offset[0]) || !m.payload(0, 4, &slot_offset[1]))))
      return false;
   uint32_t *const entry[2] = {urb_entry(u, handle[0]), urb_entry(u, handle[1])};
   for (uint32_t r = 1; r < m.mlen(); r++) {
      for (uint32_t e = 0; e < 8; e++) {
         const uint32_t half = f.swizzle ? e / 4 : 0;
         if (!(m.mask >> (4 * (e / 4)) & 0xf))
            continue;
         if (!(masks >> (8 + 4 * (e / 4) + e % 4) & 1))
            continue;
         const uint64_t start = (uint64_t)unit * ((uint64_t)f.offset + slot_offset[half]);
         const uint64_t at = f.swizzle ? start + 4ull * (r - 1) + e % 4 : start + 8ull * (r - 1) + e;
         uint32_t v = 0;
         if (!m.payload(r, e, &v) || !write_dword(u, m, entry[half], handle[half], at, v))
            return false;
      }
   }
   return true;
}

// The entry `handle` names among the read spaces (its entry null when none does).
struct read_entry {
   const urb_space *space;
   const uint32_t *entry;
   uint32_t handle;
};

read_entry find_read_entry(urb_space &u, urb_space *also, uint32_t handle)
{
   const uint32_t *entry = urb_entry(u, handle);
   if (!entry && also)
      return {also, urb_entry(*also, handle), handle};
   return {&u, entry, handle};
}

// Dword `at` of the entry found; false with the reason.
bool read_dword(const read_entry &r, message &m, uint64_t at, uint32_t *value)
{
   const uint32_t handle = r.handle, *entry = r.entry;
   const urb_space *space = r.space;
   if (!entry)
      return m.fail("a URB read of handle " + std::to_string(handle & 0x07ffffff) + ", which the thread was not given");
   if (at >= space->entry_dwords)
      return m.fail("a URB read of dword " + std::to_string(at) + " of an entry of " +
                    std::to_string(space->entry_dwords) + " dwords");
   *value = entry[at];
   return true;
}

bool simd8_read(urb_space &u, urb_space *also, message &m, const urb_fields &f)
{
   for (uint32_t ch = 0; ch < 8; ch++) {
      if (!(m.mask >> ch & 1))
         continue;
      uint32_t handle = 0, slot_offset = 0;
      if (!m.payload(0, ch, &handle) || (f.per_slot && !m.payload(1, ch, &slot_offset)))
         return false;
      const uint64_t base = 4ull * ((uint64_t)f.offset + slot_offset);
      const read_entry entry = find_read_entry(u, also, handle);
      for (uint32_t k = 0; k < m.rlen(); k++) {
         uint32_t v = 0;
         if (!read_dword(entry, m, base + k, &v) || !m.respond(k, ch, v))
            return false;
      }
   }
   return true;
}

bool oword_read(urb_space &u, urb_space *also, message &m, const urb_fields &f)
{
   if (!m.header())
      return m.fail("a URB read without a header");
   uint32_t handle[2], slot_offset[2] = {0, 0};
   if (!m.payload(0, 0, &handle[0]) || !m.payload(0, 1, &handle[1]) ||
       (f.per_slot && (!m.payload(0, 3, &slot_offset[0]) || !m.payload(0, 4, &slot_offset[1]))))
      return false;
   const read_entry entry[2] = {find_read_entry(u, also, handle[0]), find_read_entry(u, also, handle[1])};
   for (uint32_t r = 0; r < m.rlen(); r++) {
      for (uint32_t e = 0; e < 8; e++) {
         const uint32_t half = f.swizzle ? e / 4 : 0;
         if (!(m.mask >> (4 * (e / 4)) & 0xf))
            continue;
         const uint64_t start = 4ull * ((uint64_t)f.offset + slot_offset[half]);
         const uint64_t at = f.swizzle ? start + 4ull * r + e % 4 : start + 8ull * r + e;
         uint32_t v = 0;
         if (!read_dword(entry[half], m, at, &v) || !m.respond(r, e, v))
            return false;
      }
   }
   return true;
}

} // namespace

bool urb_is_read(int ver, uint32_t desc)
{
   const uint32_t op = fields_of(ver, desc).opcode;
   return op == 3 || (ver >= 8 && op == 8);
}

bool urb_read_message(urb_space &in, message &m, urb_space *also)
{
   const urb_fields f = fields_of(m.ver, m.desc);
   if (f.opcode == 8 && m.ver >= 8)
      return simd8_read(in, also, m, f);
   if (f.opcode == 3)
      return oword_read(in, also, m, f);
   return m.fail("URB message opcode " + std::to_string(f.opcode) + ", which korva-sim does not carry out");
}

bool urb_vs_of(run_state &s, urb_space *u)
{
   if (!has_state(s, CMD_3DSTATE_URB_VS)) {
      *s.error = "a vertex shader without 3DSTATE_URB_VS";
      return false;
   }
   u->entries = (uint32_t)state_field(s, fid::_3DSTATE_URB_VS::vs_number_of_urb_entries);
   u->entry_units = (uint32_t)state_field(s, fid::_3DSTATE_URB_VS::vs_urb_entry_allocation_size) + 1;
   u->entry_dwords = 16 * u->entry_units;
   u->first_handle = 128 * (uint32_t)state_field(s, fid::_3DSTATE_URB_VS::vs_urb_starting_address);
   if (u->entries == 0) {
      *s.error = "a vertex shader with no URB entries (3DSTATE_URB_VS)";
      return false;
   }
   const uint32_t held = u->entries < VS_THREAD_ENTRIES ? u->entries : VS_THREAD_ENTRIES;
   u->memory.assign((size_t)held * u->entry_dwords, 0);
   return true;
}

urb_space urb_like(const urb_space &u, uint32_t held)
{
   urb_space out;
   out.entries = u.entries;
   out.entry_dwords = u.entry_dwords;
   out.first_handle = u.first_handle;
   out.entry_units = u.entry_units;
   out.memory.assign((size_t)held * u.entry_dwords, 0);
   return out;
}

uint32_t urb_handle(const urb_space &u, uint32_t e)
{
   return u.first_handle + e * u.entry_units;
}

uint32_t *urb_entry(urb_space &u, uint32_t handle)
{
   handle &= 0x07ffffff;
   for (uint32_t i = 0; i < u.thread_handle_count; i++) {
      if (u.thread_handles[i] != handle)
         continue;
      const uint32_t e = (handle - u.first_handle) / u.entry_units;
      return &u.memory[(size_t)e * u.entry_dwords];
   }
   return nullptr;
}

bool urb_message(urb_space &u, message &m)
{
   const urb_fields f = fields_of(m.ver, m.desc);
   if (m.insn.eot && m.header() && m.mlen() >= 1 && !m.payload(0, 2, &u.end_dword2))
      return false;
   if (f.opcode == 7 && m.ver >= 8)
      return simd8_write(u, m, f);
   if (f.opcode == 0 || f.opcode == 1)
      return block_write(u, m, f);
   return m.fail("URB message opcode " + std::to_string(f.opcode) + ", which korva-sim does not carry out");
}

} // namespace ksim::cs
