// The command streamer's walk over a batch: packets are recognised and measured from the
// hardware descriptions (through the command table generated from them), batch-buffer starts
// are followed (first level: a jump; second level: a call that MI_BATCH_BUFFER_END returns
// from), and every packet's length is checked against what its description allows.
#include <stdio.h>
#include <string.h>

#include <string>

#include "korva/genxml/korva_pack.h"
#include "korva/sim/korva_sim.h"
#include "korva/sim/sim_commands.h"

namespace {

using namespace ksim;

const sim_generation *generation(int verx10)
{
   for (const sim_generation &g : sim_generations) {
      if (g.verx10 == verx10)
         return &g;
   }
   return nullptr;
}

const sim_command *find_command(const sim_generation *gen, uint32_t engine, uint32_t h)
{
   const uint32_t bit = engine < 32 ? 1u << engine : 0;
   for (int i = gen->first; i < gen->first + gen->count; i++) {
      const sim_command &c = sim_commands[i];
      if ((c.engine_mask & bit) && (h & c.opcode_mask) == c.opcode)
         return &c;
   }
   return nullptr;
}

std::string hex(uint64_t v)
{
   char buf[24];
   snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)v);
   return buf;
}

// The instance length its header gives, and whether the description allows it.
uint32_t measure(const sim_command &c, uint32_t h, std::string *error)
{
   uint32_t n = c.min_dwords;
   if (c.length_start >= 0) {
      const unsigned width = (unsigned)(c.length_end - c.length_start + 1);
      n = (uint32_t)((h >> c.length_start) & korva_pack_mask(width)) + c.bias;
   }
   bool ok = n >= c.min_dwords && n <= c.max_dwords;
   if (ok && c.entry_dwords)
      ok = (n - c.fixed_dwords) % c.entry_dwords == 0;
   if (!ok) {
      *error = std::string(c.name) + " of " + std::to_string(n) + " dwords (header " + hex(h) +
               "): its description allows ";
      if (c.entry_dwords)
         *error += std::to_string(c.fixed_dwords) + " + k * " + std::to_string(c.entry_dwords) +
                   ", at least " + std::to_string(c.min_dwords);
      else if (c.max_dwords == c.min_dwords)
         *error += std::to_string(c.min_dwords);
      else
         *error += std::to_string(c.min_dwords) + " to " + std::to_string(c.max_dwords);
      return 0;
   }
   return n;
}

} // namespace

uint32_t korva_sim_cs_packet_length(int verx10, uint32_t engine, uint32_t header, const char **name,
                                    std::string *error)
{
   const sim_generation *gen = generation(verx10);
   if (!gen) {
      *error = "no hardware description for generation " + std::to_string(verx10);
      return 0;
   }
   const sim_command *c = find_command(gen, engine, header);
   if (!c) {
      *error = "unknown command " + hex(header) + " on engine " + std::to_string(engine);
      return 0;
   }
   if (name)
      *name = c->name;
   return measure(*c, header, error);
}

bool korva_sim_cs_walk_batch(int verx10, uint32_t engine, korva_sim_cs_read_fn read, void *user,
                             uint64_t start, korva_sim_cs_walk *out)
{
   out->packets.clear();
   out->error.clear();
   const sim_generation *gen = generation(verx10);
   if (!gen) {
      out->error = "no hardware description for generation " + std::to_string(verx10);
      return false;
   }
   const uint64_t addr_mask = verx10 >= 80 ? korva_pack_mask(48) : korva_pack_mask(32);
   uint64_t pc = start & addr_mask;
   uint64_t return_to = 0;
   bool second_level = false;
   uint32_t dw[256];
   for (uint32_t steps = 0; steps < KORVA_SIM_CS_MAX_PACKETS; steps++) {
      if (!read(user, pc, dw, 1)) {
         out->error = "no buffer holds the command at " + hex(pc);
         return false;
      }
      const char *name = nullptr;
      const uint32_t n = korva_sim_cs_packet_length(verx10, engine, dw[0], &name, &out->error);
      if (n == 0) {
         out->error = "at " + hex(pc) + ": " + out->error;
         return false;
      }
      if (n > sizeof(dw) / sizeof(dw[0]) || !read(user, pc, dw, n)) {
         out->error = std::string(name) + " at " + hex(pc) + " runs past its buffer (" +
                      std::to_string(n) + " dwords)";
         return false;
      }
      out->packets.push_back({pc, name, n});
      if (strcmp(name, "MI_BATCH_BUFFER_END") == 0) {
         if (!second_level)
            return true;
         second_level = false;
         pc = return_to;
         continue;
      }
      if (strcmp(name, "MI_BATCH_BUFFER_START") == 0) {
         if (gen->bbs_predication_bit >= 0 && (dw[0] >> gen->bbs_predication_bit) & 1) {
            out->error = "predicated MI_BATCH_BUFFER_START at " + hex(pc) +
                         ": the command streamer has no predicate yet";
            return false;
         }
         const uint64_t target =
            (korva_pack_get(dw, n, (unsigned)gen->bbs_address_start, (unsigned)gen->bbs_address_end)
             << (gen->bbs_address_start % 32)) & addr_mask;
         const bool call = gen->bbs_second_level_bit >= 0 && (dw[0] >> gen->bbs_second_level_bit) & 1;
         if (call) {
            if (second_level) {
               out->error = "second-level batch started inside a second-level batch at " + hex(pc);
               return false;
            }
            second_level = true;
            return_to = pc + 4ull * n;
         }
         pc = target;
         continue;
      }
      pc = (pc + 4ull * n) & addr_mask;
   }
   out->error = "the batch at " + hex(start) + " does not end within " +
                std::to_string(KORVA_SIM_CS_MAX_PACKETS) + " commands";
   return false;
}
