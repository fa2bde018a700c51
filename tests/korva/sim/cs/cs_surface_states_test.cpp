// The surface and sampler states messages read: each host thread reuses what it last unpacked
// for a state of the same dwords, so a state rewritten in place, the same dwords read for
// another generation, and more states in turn than it keeps must each unpack as a first read.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "korva/sim/cs/cs_eu_states.h"
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/sim_commands.h"

namespace {

using namespace ksim;

struct memory {
   std::vector<uint32_t> dw = std::vector<uint32_t>(1024, 0);
};

bool read_memory(void *user, uint64_t address, uint32_t *out, uint32_t count)
{
   const std::vector<uint32_t> &dw = ((memory *)user)->dw;
   if (address % 4 || address / 4 + count > dw.size())
      return false;
   for (uint32_t i = 0; i < count; i++)
      out[i] = dw[address / 4 + i];
   return true;
}

// Sets a field of the generation's structure in the dwords at `at`.
void put(memory &m, uint32_t at, int verx10, sim_struct_id st, uint16_t id, uint32_t v)
{
   const sim_struct *s = cs::find_struct(verx10, st);
   ASSERT_NE(s, nullptr);
   const int row = sim_field_rows[cs::generation_row(verx10)][id];
   ASSERT_GE(row, 0);
   const sim_field &f = sim_fields[row];
   for (int b = f.start; b <= f.end; b++) {
      uint32_t &w = m.dw[at / 4 + b / 32];
      const uint32_t bit = 1u << (b % 32);
      w = (v >> (b - f.start)) & 1 ? w | bit : w & ~bit;
   }
}

ksim_eu_surface surface_at(memory &m, int verx10, uint64_t address)
{
   ksim_eu_surface s;
   std::string error;
   EXPECT_TRUE(korva_sim_read_surface_state(verx10, read_memory, &m, address, &s, &error)) << error;
   return s;
}

namespace rss = fid::RENDER_SURFACE_STATE;

TEST(KorvaSimSurfaceStates, ARewrittenStateUnpacksAfresh)
{
   memory m;
   for (int verx10 : {70, 75, 80}) {
      put(m, 0, verx10, STRUCT_RENDER_SURFACE_STATE, rss::width, 31);
      EXPECT_EQ(surface_at(m, verx10, 0).width, 31u) << verx10;
      put(m, 0, verx10, STRUCT_RENDER_SURFACE_STATE, rss::width, 63);
      EXPECT_EQ(surface_at(m, verx10, 0).width, 63u) << verx10;
   }
}

bool same(const ksim_eu_surface &a, const ksim_eu_surface &b)
{
   return a.type == b.type && a.format == b.format && a.base == b.base && a.width == b.width && a.height == b.height &&
          a.depth == b.depth && a.pitch == b.pitch && a.tiling == b.tiling && a.qpitch == b.qpitch && a.array == b.array &&
          a.min_array_element == b.min_array_element && a.array_pitch_rows == b.array_pitch_rows &&
          a.mip_count == b.mip_count && a.min_lod == b.min_lod && a.resource_min_lod == b.resource_min_lod &&
          a.halign == b.halign && a.valign == b.valign && a.samples == b.samples && a.interleaved == b.interleaved &&
          a.slabs_3d == b.slabs_3d && a.channel_selects == b.channel_selects && a.clear_color == b.clear_color;
}

// A read on a thread of its own, which has unpacked nothing before.
ksim_eu_surface first_read(memory &m, int verx10, uint64_t address)
{
   ksim_eu_surface s;
   std::thread t([&] { s = surface_at(m, verx10, address); });
   t.join();
   return s;
}

TEST(KorvaSimSurfaceStates, TheSameDwordsUnpackByTheirGeneration)
{
   memory m;
   put(m, 0, 80, STRUCT_RENDER_SURFACE_STATE, rss::tile_mode, 3);
   put(m, 0, 80, STRUCT_RENDER_SURFACE_STATE, rss::surface_vertical_alignment, 1);
   put(m, 0, 80, STRUCT_RENDER_SURFACE_STATE, rss::surface_qpitch, 40);
   const ksim_eu_surface gen8 = surface_at(m, 80, 0), gen7 = surface_at(m, 70, 0), gen75 = surface_at(m, 75, 0);
   EXPECT_FALSE(same(gen8, gen7));
   EXPECT_TRUE(same(gen8, first_read(m, 80, 0)));
   EXPECT_TRUE(same(gen7, first_read(m, 70, 0)));
   EXPECT_TRUE(same(gen75, first_read(m, 75, 0)));
   EXPECT_TRUE(same(surface_at(m, 80, 0), gen8));
}

TEST(KorvaSimSurfaceStates, MoreStatesInTurnThanAThreadKeeps)
{
   memory m;
   const uint32_t states = 9, stride = 64;
   for (uint32_t i = 0; i < states; i++)
      put(m, i * stride, 80, STRUCT_RENDER_SURFACE_STATE, rss::height, 100 + i);
   for (int round = 0; round < 3; round++)
      for (uint32_t i = 0; i < states; i++)
         EXPECT_EQ(surface_at(m, 80, i * stride).height, 100 + i) << "round " << round << ", state " << i;
   // Samplers keep their own: reading one between surfaces leaves the surfaces' results alone.
   memory sm;
   put(sm, 0, 80, STRUCT_SAMPLER_STATE, fid::SAMPLER_STATE::min_mode_filter, 1);
   ksim_eu_sampler s;
   std::string error;
   for (uint32_t i = 0; i < states; i++) {
      ASSERT_TRUE(korva_sim_read_sampler_state(80, read_memory, &sm, 0, &s, &error)) << error;
      EXPECT_EQ(s.min_filter, 1u);
      EXPECT_EQ(surface_at(m, 80, i * stride).height, 100 + i);
   }
}

} // namespace
