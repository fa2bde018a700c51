// The command streamer's access to what commands and states hold: fields found by their ids in
// the tables generated from the hardware descriptions, the registers (the timestamp and the predicate result among
// them) and GPU memory through the run's readers and writers.
#include <string.h>
#include <time.h>

#include <string>

#include "korva/genxml/korva_pack.h"
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/sim_commands.h"

uint64_t korva_sim_gpu_clock(uint64_t frequency, uint64_t offset)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   // Both products fit 64 bits for any frequency below 2^32 Hz.
   const uint64_t ticks = uint64_t(ts.tv_sec) * frequency +
                          uint64_t(ts.tv_nsec) * frequency / 1000000000u;
   return (ticks + offset) & ((uint64_t(1) << korva_sim_timestamp_bits) - 1);
}

namespace ksim::cs {

// Field, command and structure ids resolve through the generated tables to the rows of the
// generation at hand: one index each, no names compared.
// A field of another command is none of this one's.
const sim_field *field(const sim_command *c, uint16_t id)
{
   const int row = sim_field_rows[c->gen][id];
   return row < 0 || sim_field_command[id] != c->id ? nullptr : &sim_fields[row];
}

uint64_t read_field(const sim_field *f, const uint32_t *dw, uint32_t n, bool address)
{
   if (!f)
      return 0;
   const uint64_t v = korva_pack_get(dw, n, (unsigned)f->start, (unsigned)f->end);
   return address ? v << (f->start % 32) : v;
}

// A field's value (0 when the command has no such field or the instance ends before it);
// addresses and offsets are taken in place, with their low bits 0.
uint64_t value(const packet &p, uint16_t id, uint32_t entry_dword)
{
   if (entry_dword >= p.n)
      return 0;
   return read_field(field(p.c, id), p.dw + entry_dword, p.n - entry_dword, false);
}

uint64_t in_place(const packet &p, uint16_t id, uint32_t entry_dword)
{
   if (entry_dword >= p.n)
      return 0;
   return read_field(field(p.c, id), p.dw + entry_dword, p.n - entry_dword, true);
}

int generation_row(int verx10)
{
   for (size_t g = 0; g < sizeof(sim_generations) / sizeof(sim_generations[0]); g++) {
      if (sim_generations[g].verx10 == verx10)
         return (int)g;
   }
   return -1;
}

// ---- state structures ------------------------------------------------------------------------

uint32_t struct_dwords(const sim_struct *st)
{
   return st ? st->dwords : 0;
}

const sim_struct *find_struct(int verx10, sim_struct_id id)
{
   const int gen = generation_row(verx10);
   const int row = gen < 0 ? -1 : sim_struct_rows[gen][id];
   return row < 0 ? nullptr : &sim_structs[row];
}

// A field of a structure instance of n dwords (addresses taken in place, with their low bits
// 0); 0 when the structure has no such field or the instance ends before it.
uint64_t struct_field(const sim_struct *st, const uint32_t *dw, uint32_t n, uint16_t id, bool address)
{
   if (!st)
      return 0;
   const int row = sim_field_rows[st->gen][id];
   const bool its_own = row >= st->first_field && row < st->first_field + st->field_count;
   return its_own ? read_field(&sim_fields[row], dw, n, address) : 0;
}

// The timestamp counter at a read of its low word (the machine keeps the value for the high one).
uint64_t read_timestamp(run_state &s)
{
   korva_sim_cs_machine &m = *s.m;
   if (m.timestamp_frequency)
      m.timestamp = korva_sim_gpu_clock(m.timestamp_frequency, m.timestamp_offset);
   else
      m.timestamp = (m.timestamp + 16) & ((uint64_t(1) << korva_sim_timestamp_bits) - 1);
   return m.timestamp;
}

uint32_t reg(run_state &s, uint32_t offset)
{
   if (offset == TIMESTAMP)
      return (uint32_t)read_timestamp(s);
   if (offset == TIMESTAMP + 4)
      return (uint32_t)(s.m->timestamp >> 32);
   auto it = s.m->regs.find(offset);
   return it == s.m->regs.end() ? 0 : it->second;
}

void set_reg(run_state &s, uint32_t offset, uint32_t v)
{
   if (offset == PREDICATE_RESULT)
      v &= 1;
   s.m->regs[offset] = v;
}

uint64_t reg64(run_state &s, uint32_t offset)
{
   return reg(s, offset) | (uint64_t)reg(s, offset + 4) << 32;
}

void set_reg64(run_state &s, uint32_t offset, uint64_t v)
{
   set_reg(s, offset, (uint32_t)v);
   set_reg(s, offset + 4, (uint32_t)(v >> 32));
}

bool predicate(run_state &s)
{
   return reg(s, PREDICATE_RESULT) & 1;
}

bool run_read(run_state &s, uint64_t address, uint32_t *out, uint32_t count)
{
   const uint64_t at = address & s.addr_mask;
   if (const uint8_t *host = korva_sim_cs_map(s.map, at, 4ull * count)) {
      memcpy(out, host, 4ull * count);
      return true;
   }
   return s.read(s.user, at, out, count);
}

bool run_write(run_state &s, uint64_t address, const uint32_t *data, uint32_t count)
{
   const uint64_t at = address & s.addr_mask;
   if (!s.write)
      return false;
   if (uint8_t *host = korva_sim_cs_map(s.map, at, 4ull * count)) {
      memcpy(host, data, 4ull * count);
      return true;
   }
   return s.write(s.user, at, data, count);
}

bool mem_read(run_state &s, uint64_t address, uint32_t *out, uint32_t count)
{
   if (run_read(s, address, out, count))
      return true;
   *s.error = "no buffer holds " + std::to_string(4 * count) + " bytes at " + hex(address);
   return false;
}

bool mem_write(run_state &s, uint64_t address, const uint32_t *data, uint32_t count)
{
   if (run_write(s, address, data, count))
      return true;
   *s.error = "no buffer takes " + std::to_string(4 * count) + " bytes at " + hex(address);
   return false;
}

bool write64(run_state &s, uint64_t address, uint64_t v)
{
   const uint32_t dw[2] = {(uint32_t)v, (uint32_t)(v >> 32)};
   return mem_write(s, address, dw, 2);
}

const sim_command *gen_command(int verx10, sim_command_id id)
{
   const int gen = generation_row(verx10);
   const int row = gen < 0 ? -1 : sim_command_rows[gen][id];
   return row < 0 ? nullptr : &sim_commands[row];
}

} // namespace ksim::cs
