// The command streamer's tables by id and by opcode against the generated command table they
// stand for: the opcode table finds, for every header and engine, the command a walk down the
// table finds, and every field id reads, in every generation, the first field of its name in
// the command or structure it belongs to (the one a read by name would find), with every field
// name of the descriptions reachable by an id.
#include <string.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/sim_commands.h"

namespace {

using namespace ksim;

constexpr size_t GENERATIONS = sizeof(sim_generations) / sizeof(sim_generations[0]);

const sim_command *walk_find(const sim_generation &gen, uint32_t engine, uint32_t h)
{
   for (int i = gen.first; i < gen.first + gen.count; i++) {
      const sim_command &c = sim_commands[i];
      if ((c.engine_mask & (1u << engine)) && (h & c.opcode_mask) == c.opcode)
         return &c;
   }
   return nullptr;
}

TEST(KorvaSimCommandIds, TheOpcodeTableFindsWhatTheCommandTableFinds)
{
   for (const sim_generation &g : sim_generations) {
      const sim_generation *gen = cs::generation(g.verx10);
      ASSERT_NE(gen, nullptr);
      for (uint32_t engine = 0; engine < 5; engine++) {
         for (uint32_t hi = 0; hi < 65536; hi++) {
            const uint32_t h = hi << 16 | 0x5a5a;
            const sim_command *want = walk_find(g, engine, h), *got = cs::find_command(gen, engine, h);
            ASSERT_EQ(want == nullptr, got == nullptr) << g.verx10 << " engine " << engine << " header " << std::hex << h;
            if (want) {
               // The two tables are copies in different objects: the rows agree by content.
               ASSERT_STREQ(want->name, got->name) << g.verx10 << " engine " << engine << " header " << std::hex << h;
               ASSERT_EQ(want->engine_mask, got->engine_mask);
               ASSERT_EQ(want->opcode_mask, got->opcode_mask);
            }
         }
      }
   }
}

// The rows [first, first + count) of sim_fields that hold row r, or false.
bool owns(int first, int count, int r)
{
   return r >= first && r < first + count;
}

bool first_of_its_name(int first, int r)
{
   for (int i = first; i < r; i++)
      if (strcmp(sim_fields[i].name, sim_fields[r].name) == 0)
         return false;
   return true;
}

TEST(KorvaSimCommandIds, EveryFieldIdReadsTheFirstFieldOfItsName)
{
   for (size_t g = 0; g < GENERATIONS; g++) {
      const int verx10 = sim_generations[g].verx10;
      std::set<int> reached;
      for (int id = 0; id < SIM_FIELD_IDS; id++) {
         const int r = sim_field_rows[g][id];
         if (r < 0)
            continue;
         reached.insert(r);
         const int owner = sim_field_command[id];
         int first = -1, count = 0;
         if (owner < SIM_COMMAND_IDS) {
            const int c = sim_command_rows[g][owner];
            ASSERT_GE(c, 0) << verx10 << " field id " << id;
            first = sim_commands[c].first_field, count = sim_commands[c].field_count;
         } else {
            for (const sim_struct &st : sim_structs)
               if (st.verx10 == verx10 && owns(st.first_field, st.field_count, r))
                  first = st.first_field, count = st.field_count;
         }
         ASSERT_TRUE(owns(first, count, r)) << verx10 << " field id " << id << " (" << sim_fields[r].name << ")";
         EXPECT_TRUE(first_of_its_name(first, r)) << verx10 << " " << sim_fields[r].name;
      }
      // Every field name of every command and structure of the generation has its id.
      auto check = [&](const char *owner, int first, int count) {
         for (int r = first; r < first + count; r++) {
            if (first_of_its_name(first, r)) {
               EXPECT_TRUE(reached.count(r)) << verx10 << " " << owner << ": " << sim_fields[r].name;
            }
         }
      };
      const sim_generation &gen = sim_generations[g];
      for (int i = gen.first; i < gen.first + gen.count; i++)
         check(sim_commands[i].name, sim_commands[i].first_field, sim_commands[i].field_count);
      for (const sim_struct &st : sim_structs)
         if (st.verx10 == verx10)
            check(st.name, st.first_field, st.field_count);
   }
}

// A few ids read the bits their descriptions give them, through the readers the simulator uses.
TEST(KorvaSimCommandIds, IdsReadTheFieldsBits)
{
   const sim_command *lri = cs::gen_command(80, CMD_MI_LOAD_REGISTER_IMM);
   ASSERT_NE(lri, nullptr);
   const uint32_t dw[3] = {0x11000001u, 0x2358u, 0xcafef00du};
   const cs::packet p{lri, dw, 3, 0};
   EXPECT_EQ(cs::in_place(p, fid::MI_LOAD_REGISTER_IMM::register_offset, lri->fixed_dwords), 0x2358u);
   EXPECT_EQ(cs::value(p, fid::MI_LOAD_REGISTER_IMM::data_dword, lri->fixed_dwords), 0xcafef00du);
   // A field another command owns, and an instance too short for the field, read 0.
   EXPECT_EQ(cs::value(p, fid::_3DPRIMITIVE::vertex_count_per_instance), 0u);
   const cs::packet short_p{lri, dw, 2, 0};
   EXPECT_EQ(cs::value(short_p, fid::MI_LOAD_REGISTER_IMM::data_dword, lri->fixed_dwords), 0u);
   // A structure of one generation, a field the generation's structure lacks.
   const sim_struct *ss7 = cs::find_struct(70, STRUCT_SAMPLER_STATE), *ss8 = cs::find_struct(80, STRUCT_SAMPLER_STATE);
   ASSERT_NE(ss7, nullptr);
   ASSERT_NE(ss8, nullptr);
   const uint32_t ones[4] = {~0u, ~0u, ~0u, ~0u};
   EXPECT_EQ(cs::struct_field(ss7, ones, 4, fid::SAMPLER_STATE::lod_preclamp_mode), 0u);
   EXPECT_NE(cs::struct_field(ss8, ones, 4, fid::SAMPLER_STATE::lod_preclamp_mode), 0u);
   // A field of another structure is none of this one's.
   EXPECT_EQ(cs::struct_field(ss8, ones, 4, fid::RENDER_SURFACE_STATE::surface_type), 0u);
}

} // namespace
