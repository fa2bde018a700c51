// The command streamer's access to what commands and states hold: fields found by their names
// in the hardware descriptions, the registers (the timestamp and the predicate result among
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

const sim_field *field(const sim_command *c, const char *name)
{
   for (int i = c->first_field; i < c->first_field + c->field_count; i++) {
      if (strcmp(sim_fields[i].name, name) == 0)
         return &sim_fields[i];
   }
   return nullptr;
}

// A field's value (0 when the command has no such field or the instance ends before it);
// addresses and offsets are taken in place, with their low bits 0.
uint64_t value(const packet &p, const char *name, uint32_t entry_dword)
{
   const sim_field *f = field(p.c, name);
   if (!f || entry_dword >= p.n)
      return 0;
   return korva_pack_get(p.dw + entry_dword, p.n - entry_dword, (unsigned)f->start, (unsigned)f->end);
}

uint64_t in_place(const packet &p, const char *name, uint32_t entry_dword)
{
   const sim_field *f = field(p.c, name);
   return f ? value(p, name, entry_dword) << (f->start % 32) : 0;
}

// ---- state structures ------------------------------------------------------------------------

uint32_t struct_dwords(const sim_struct *st)
{
   return st ? st->dwords : 0;
}

const sim_struct *find_struct(int verx10, const char *name)
{
   for (const sim_struct &st : sim_structs) {
      if (st.verx10 == verx10 && strcmp(st.name, name) == 0)
         return &st;
   }
   return nullptr;
}

// A field of a structure instance of n dwords (addresses taken in place, with their low bits
// 0); 0 when the structure has no such field or the instance ends before it.
uint64_t struct_field(const sim_struct *st, const uint32_t *dw, uint32_t n, const char *name,
                      bool address)
{
   if (!st)
      return 0;
   for (int i = st->first_field; i < st->first_field + st->field_count; i++) {
      const sim_field &f = sim_fields[i];
      if (strcmp(f.name, name) == 0) {
         const uint64_t v = korva_pack_get(dw, n, (unsigned)f.start, (unsigned)f.end);
         return address ? v << (f.start % 32) : v;
      }
   }
   return 0;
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

bool mem_read(run_state &s, uint64_t address, uint32_t *out, uint32_t count)
{
   if (s.read(s.user, address & s.addr_mask, out, count))
      return true;
   *s.error = "no buffer holds " + std::to_string(4 * count) + " bytes at " + hex(address);
   return false;
}

bool mem_write(run_state &s, uint64_t address, const uint32_t *data, uint32_t count)
{
   if (s.write && s.write(s.user, address & s.addr_mask, data, count))
      return true;
   *s.error = "no buffer takes " + std::to_string(4 * count) + " bytes at " + hex(address);
   return false;
}

bool write64(run_state &s, uint64_t address, uint64_t v)
{
   const uint32_t dw[2] = {(uint32_t)v, (uint32_t)(v >> 32)};
   return mem_write(s, address, dw, 2);
}

const sim_command *gen_command(int verx10, const char *name)
{
   for (const sim_generation &g : sim_generations) {
      if (g.verx10 != verx10)
         continue;
      for (int i = g.first; i < g.first + g.count; i++)
         if (strcmp(sim_commands[i].name, name) == 0)
            return &sim_commands[i];
   }
   return nullptr;
}

} // namespace ksim::cs
