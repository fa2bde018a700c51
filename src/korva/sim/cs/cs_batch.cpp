// The command streamer's walk over a batch: packets are recognised (by their opcode, through a
// table built once from the command table generated from the hardware descriptions) and
// measured, batch-buffer starts are followed (first level: a jump; second level: a call that
// MI_BATCH_BUFFER_END returns from), and every packet's length is checked against what its
// description allows. With a machine, each command is carried out by the handler its command id
// selects, as the command formats define it; fields are read by their generated ids.
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "korva/genxml/korva_pack.h"
#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/korva_sim.h"
#include "korva/sim/cs/cs_eu_states.h"
#include "korva/sim/sim_commands.h"
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"

namespace ksim::cs {

const sim_generation *generation(int verx10)
{
   for (const sim_generation &g : sim_generations) {
      if (g.verx10 == verx10)
         return &g;
   }
   return nullptr;
}

namespace {

// Every command's opcode lies in its header's high 16 bits. By those bits, per generation: the
// first row of the command table whose opcode they match on any engine (-1 for none).
struct opcode_table {
   int16_t first[3][65536];
};

const opcode_table &opcodes()
{
   static const opcode_table *const t = [] {
      static opcode_table table;
      for (size_t g = 0; g < sizeof(sim_generations) / sizeof(sim_generations[0]); g++) {
         const sim_generation &gen = sim_generations[g];
         for (uint32_t hi = 0; hi < 65536; hi++)
            table.first[g][hi] = -1;
         // Later rows first, so that the first row of an opcode is the one that stays; each
         // command takes every value of the header bits its mask leaves free.
         for (int i = gen.first + gen.count - 1; i >= gen.first; i--) {
            const sim_command &c = sim_commands[i];
            const uint32_t fixed = c.opcode >> 16, free_bits = ~(c.opcode_mask >> 16) & 0xffffu;
            for (uint32_t sub = free_bits;; sub = (sub - 1) & free_bits) {
               table.first[g][fixed | sub] = (int16_t)i;
               if (sub == 0)
                  break;
            }
         }
      }
      return &table;
   }();
   return *t;
}

static_assert(sizeof(sim_generations) / sizeof(sim_generations[0]) <= 3, "one opcode table per generation");

} // namespace

const sim_command *find_command(const sim_generation *gen, uint32_t engine, uint32_t h)
{
   const uint32_t bit = engine < 32 ? 1u << engine : 0;
   const int first = opcodes().first[gen - sim_generations][h >> 16];
   if (first < 0)
      return nullptr;
   if (sim_commands[first].engine_mask & bit)
      return &sim_commands[first];
   // Another engine's command of the same opcode: the first one this engine has.
   for (int i = first + 1; i < gen->first + gen->count; i++) {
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


namespace {

bool load_register_imm(run_state &s, const packet &p)
{
   for (uint32_t at = p.c->fixed_dwords; at + p.c->entry_dwords <= p.n; at += p.c->entry_dwords)
      set_reg(s, (uint32_t)in_place(p, fid::MI_LOAD_REGISTER_IMM::register_offset, at),
              (uint32_t)value(p, fid::MI_LOAD_REGISTER_IMM::data_dword, at));
   return true;
}

bool load_register_mem(run_state &s, const packet &p)
{
   uint32_t v;
   if (!mem_read(s, in_place(p, fid::MI_LOAD_REGISTER_MEM::memory_address), &v, 1))
      return false;
   set_reg(s, (uint32_t)in_place(p, fid::MI_LOAD_REGISTER_MEM::register_address), v);
   return true;
}

bool store_register_mem(run_state &s, const packet &p)
{
   if (value(p, fid::MI_STORE_REGISTER_MEM::predicate_enable) && !predicate(s))
      return true;
   const uint32_t v = reg(s, (uint32_t)in_place(p, fid::MI_STORE_REGISTER_MEM::register_address));
   return mem_write(s, in_place(p, fid::MI_STORE_REGISTER_MEM::memory_address), &v, 1);
}

bool load_register_reg(run_state &s, const packet &p)
{
   set_reg(s, (uint32_t)in_place(p, fid::MI_LOAD_REGISTER_REG::destination_register_address),
           reg(s, (uint32_t)in_place(p, fid::MI_LOAD_REGISTER_REG::source_register_address)));
   return true;
}

bool store_data_imm(run_state &s, const packet &p)
{
   const uint64_t data = value(p, fid::MI_STORE_DATA_IMM::immediate_data);
   const uint64_t address = in_place(p, fid::MI_STORE_DATA_IMM::address);
   const sim_field *f = field(p.c, fid::MI_STORE_DATA_IMM::immediate_data);
   const bool qword = f && (uint32_t)f->start / 32 + 2 <= p.n;
   const uint32_t dw[2] = {(uint32_t)data, (uint32_t)(data >> 32)};
   return mem_write(s, address, dw, qword ? 2 : 1);
}

bool copy_mem_mem(run_state &s, const packet &p)
{
   uint32_t v;
   return mem_read(s, in_place(p, fid::MI_COPY_MEM_MEM::source_memory_address), &v, 1) &&
          mem_write(s, in_place(p, fid::MI_COPY_MEM_MEM::destination_memory_address), &v, 1);
}

// The 3D state commands: kept as the latest instance of their kind.
bool keep_state(run_state &s, const packet &p)
{
   record_gfx_state(s, p);
   return true;
}

// STATE_BASE_ADDRESS and PIPELINE_SELECT set both pipelines' state.
bool keep_shared_state(run_state &s, const packet &p)
{
   record_gfx_state(s, p);
   return compute_state(s, p);
}

bool wm_hz_op(run_state &s, const packet &p)
{
   record_gfx_state(s, p);
   return hz_op(s, p);
}

bool primitive(run_state &s, const packet &p)
{
   return draw(s, p, false);
}

bool walker(run_state &s, const packet &p)
{
   return draw(s, p, true);
}

bool nothing(run_state &, const packet &)
{
   return true;
}

using handler = bool (*)(run_state &, const packet &);

// The handler of each command id: the 3D state commands keep their state, the commands named
// here do what they do, every other command is only read.
struct handler_table {
   handler of[SIM_COMMAND_IDS];
};

const handler_table &handlers()
{
   static const handler_table t = [] {
      handler_table h;
      for (int id = 0; id < SIM_COMMAND_IDS; id++) {
         h.of[id] = nothing;
         for (size_t g = 0; g < sizeof(sim_generations) / sizeof(sim_generations[0]); g++) {
            const int row = sim_command_rows[g][id];
            if (row >= 0 && strncmp(sim_commands[row].name, "3DSTATE_", 8) == 0)
               h.of[id] = keep_state;
         }
      }
      h.of[CMD_STATE_BASE_ADDRESS] = keep_shared_state;
      h.of[CMD_PIPELINE_SELECT] = keep_shared_state;
      h.of[CMD_MEDIA_VFE_STATE] = compute_state;
      h.of[CMD_MEDIA_INTERFACE_DESCRIPTOR_LOAD] = compute_state;
      h.of[CMD_MEDIA_CURBE_LOAD] = compute_state;
      h.of[CMD_MI_LOAD_REGISTER_IMM] = load_register_imm;
      h.of[CMD_MI_LOAD_REGISTER_MEM] = load_register_mem;
      h.of[CMD_MI_STORE_REGISTER_MEM] = store_register_mem;
      h.of[CMD_MI_LOAD_REGISTER_REG] = load_register_reg;
      h.of[CMD_MI_STORE_DATA_IMM] = store_data_imm;
      h.of[CMD_MI_COPY_MEM_MEM] = copy_mem_mem;
      h.of[CMD_MI_REPORT_PERF_COUNT] = report_perf_count;
      h.of[CMD_MI_MATH] = mi_math;
      h.of[CMD_MI_PREDICATE] = mi_predicate;
      h.of[CMD_PIPE_CONTROL] = post_sync;
      h.of[CMD_MI_FLUSH_DW] = post_sync;
      h.of[CMD_MFX_IND_OBJ_BASE_ADDR_STATE] = pak_bitstream;
      h.of[CMD_MFX_AVC_SLICE_STATE] = pak_bitstream;
      h.of[CMD_MFX_PAK_INSERT_OBJECT] = pak_bitstream;
      h.of[CMD_3DSTATE_WM_HZ_OP] = wm_hz_op;
      h.of[CMD_3DPRIMITIVE] = primitive;
      h.of[CMD_GPGPU_WALKER] = walker;
      return h;
   }();
   return t;
}

} // namespace

// Carries out one command; false with *error when it cannot.
bool execute(run_state &s, const packet &p)
{
   return handlers().of[p.c->id](s, p);
}

bool run(int verx10, uint32_t engine, korva_sim_cs_read_fn read, korva_sim_cs_write_fn write,
         void *user, korva_sim_cs_machine *m, uint64_t pc, uint64_t return_to, bool second_level,
         korva_sim_cs_walk *out, const korva_sim_cs_memory_map *map, uint64_t limit)
{
   out->packets.clear();
   out->commands = 0;
   out->error.clear();
   const sim_generation *gen = generation(verx10);
   if (!gen) {
      out->error = "no hardware description for generation " + std::to_string(verx10);
      return false;
   }
   if (m)
      m->waiting = false;
   const uint64_t addr_mask = verx10 >= 80 ? korva_pack_mask(48) : korva_pack_mask(32);
   run_state s{verx10, m, read, write, user, addr_mask, &out->error, map};
   const uint64_t start = pc;
   pc &= addr_mask;
   uint32_t dw[256];
   for (uint64_t steps = 0; steps < limit; steps++) {
      if (!run_read(s, pc, dw, 1)) {
         out->error = "no buffer holds the command at " + hex(pc);
         return false;
      }
      const char *name = nullptr;
      const uint32_t n = korva_sim_cs_packet_length(verx10, engine, dw[0], &name, &out->error);
      if (n == 0) {
         out->error = "at " + hex(pc) + ": " + out->error;
         return false;
      }
      if (n > sizeof(dw) / sizeof(dw[0]) || !run_read(s, pc, dw, n)) {
         out->error = std::string(name) + " at " + hex(pc) + " runs past its buffer (" +
                      std::to_string(n) + " dwords)";
         return false;
      }
      const packet p{find_command(gen, engine, dw[0]), dw, n, pc};
      if (p.c->id == CMD_MI_SEMAPHORE_WAIT && m) {
         bool holds = false;
         if (!semaphore_holds(s, p, &holds))
            return false;
         if (!holds) {
            m->waiting = true;
            m->resume_address = pc;
            m->resume_return = return_to;
            m->resume_second_level = second_level;
            out->error = "MI_SEMAPHORE_WAIT at " + hex(pc) + " waits";
            return false;
         }
      }
      // Every command read counts; the first KORVA_SIM_CS_LOGGED_PACKETS are kept, so that a
      // batch of millions of commands does not hold a record of each.
      out->commands++;
      if (out->packets.size() < KORVA_SIM_CS_LOGGED_PACKETS)
         out->packets.push_back({pc, name, n, dw[0], std::vector<uint32_t>(dw, dw + n)});
      // A command retired is progress for the hang check of the host thread that runs the batch.
      if (m)
         ksim_eu_progress();
      if (p.c->id == CMD_MI_BATCH_BUFFER_END) {
         if (!second_level)
            return true;
         second_level = false;
         pc = return_to;
         continue;
      }
      if (p.c->id == CMD_MI_BATCH_BUFFER_START) {
         if (gen->bbs_predication_bit >= 0 && (dw[0] >> gen->bbs_predication_bit) & 1) {
            if (!m) {
               out->error = "predicated MI_BATCH_BUFFER_START at " + hex(pc) +
                            ": the command streamer has no predicate yet";
               return false;
            }
            if (!predicate(s)) {
               pc = (pc + 4ull * n) & addr_mask;
               continue;
            }
         }
         const uint64_t target =
            (korva_pack_get(dw, n, (unsigned)gen->bbs_address_start, (unsigned)gen->bbs_address_end)
             << (gen->bbs_address_start % 32)) & addr_mask;
         const bool call = gen->bbs_second_level_bit >= 0 && (dw[0] >> gen->bbs_second_level_bit) & 1;
         // A predicated jump back is a polling loop: it waits, like a semaphore wait, and runs
         // again from its head once memory may have changed.
         const bool predicated =
            gen->bbs_predication_bit >= 0 && (dw[0] >> gen->bbs_predication_bit) & 1;
         if (predicated && !call && target <= pc && m) {
            m->waiting = true;
            m->resume_address = target;
            m->resume_return = return_to;
            m->resume_second_level = second_level;
            out->error = "the loop at " + hex(target) + " polls";
            return false;
         }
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
      if (m && !execute(s, p)) {
         out->error = std::string(name) + " at " + hex(pc) + ": " + out->error;
         return false;
      }
      pc = (pc + 4ull * n) & addr_mask;
   }
   out->error = "the batch at " + hex(start) + " does not end within " + std::to_string(limit) + " commands";
   return false;
}

} // namespace ksim::cs

using namespace ksim;
using namespace ksim::cs;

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
                             uint64_t start, korva_sim_cs_walk *out, uint64_t max_commands)
{
   return run(verx10, engine, read, nullptr, user, nullptr, start, 0, false, out, nullptr, max_commands);
}

bool korva_sim_cs_run_batch(int verx10, uint32_t engine, korva_sim_cs_read_fn read,
                            korva_sim_cs_write_fn write, void *user, korva_sim_cs_machine *m,
                            uint64_t start, korva_sim_cs_walk *out, const korva_sim_cs_memory_map *map)
{
   return run(verx10, engine, read, write, user, m, start, 0, false, out, map, m->command_limit);
}

bool korva_sim_cs_resume(int verx10, uint32_t engine, korva_sim_cs_read_fn read,
                         korva_sim_cs_write_fn write, void *user, korva_sim_cs_machine *m,
                         korva_sim_cs_walk *out, const korva_sim_cs_memory_map *map)
{
   if (!m->waiting) {
      out->error = "nothing to resume";
      return false;
   }
   return run(verx10, engine, read, write, user, m, m->resume_address, m->resume_return,
              m->resume_second_level, out, map, m->command_limit);
}
