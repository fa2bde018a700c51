// The command streamer takes every packet's length from the hardware descriptions: batches
// packed with the generated packers walk cleanly on every generation, and lengths the
// description does not allow, unknown commands, missing memory and endless batches stop it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korva/genxml/gfx75_pack.h"
#include "korva/genxml/gfx7_pack.h"
#include "korva/genxml/gfx8_pack.h"
#include "korva/sim/korva_sim.h"

namespace {

// GPU memory of the test: buffers at fixed addresses.
struct gpu_memory {
   std::map<uint64_t, std::vector<uint32_t>> buffers;

   static bool read(void *user, uint64_t address, uint32_t *out, uint32_t count)
   {
      auto *m = static_cast<gpu_memory *>(user);
      for (const auto &[base, dw] : m->buffers) {
         if (address >= base && address + 4ull * count <= base + 4ull * dw.size() && (address - base) % 4 == 0) {
            for (uint32_t i = 0; i < count; i++)
               out[i] = dw[(address - base) / 4 + i];
            return true;
         }
      }
      return false;
   }
};

template <typename T, typename F>
void emit(std::vector<uint32_t> &b, const T &v, F pack, uint32_t n)
{
   const size_t at = b.size();
   b.resize(at + n);
   pack(nullptr, &b[at], &v);
}

std::vector<std::string> names(const korva_sim_cs_walk &w)
{
   std::vector<std::string> out;
   for (const auto &p : w.packets)
      out.push_back(p.name);
   return out;
}

TEST(SimCommandStreamer, LengthsComeFromTheDescriptions)
{
   const struct {
      int verx10;
      uint32_t header;
      uint32_t dwords; // 0: refused
      const char *name;
   } rows[] = {
      {70, 0x7a000003, 5, "PIPE_CONTROL"},  {80, 0x7a000004, 6, "PIPE_CONTROL"},
      {80, 0x7a000003, 0, "PIPE_CONTROL"},  {70, 0x7a000004, 0, "PIPE_CONTROL"},
      {75, 0x14800001, 3, "MI_LOAD_REGISTER_MEM"}, {80, 0x14800002, 4, "MI_LOAD_REGISTER_MEM"},
      {80, 0x10000002, 4, "MI_STORE_DATA_IMM"}, {80, 0x10200003, 5, "MI_STORE_DATA_IMM"},
      {80, 0x10000004, 0, "MI_STORE_DATA_IMM"}, {80, 0x11000003, 5, "MI_LOAD_REGISTER_IMM"},
      {80, 0x11000002, 0, "MI_LOAD_REGISTER_IMM"}, {75, 0x0d00003f, 65, "MI_MATH"},
      {70, 0x61010008, 10, "STATE_BASE_ADDRESS"}, {80, 0x6101000e, 16, "STATE_BASE_ADDRESS"},
      {80, 0x78080007, 9, "3DSTATE_VERTEX_BUFFERS"}, {80, 0x78080005, 0, "3DSTATE_VERTEX_BUFFERS"},
      {80, 0x69040002, 1, "PIPELINE_SELECT"}, {70, 0x05000000, 1, "MI_BATCH_BUFFER_END"},
   };
   for (const auto &r : rows) {
      const char *name = nullptr;
      std::string error;
      EXPECT_EQ(korva_sim_cs_packet_length(r.verx10, 0, r.header, &name, &error), r.dwords)
         << std::hex << r.header << " " << error;
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, r.name);
      EXPECT_EQ(error.empty(), r.dwords != 0) << error;
   }
   std::string error;
   EXPECT_EQ(korva_sim_cs_packet_length(70, 0, 0x0d000000, nullptr, &error), 0u); // no MI_MATH on 7
   EXPECT_EQ(error, "unknown command 0xd000000 on engine 0");
   EXPECT_EQ(korva_sim_cs_packet_length(80, 0, 0x7a000005, nullptr, &error), 0u);
   EXPECT_EQ(error, "PIPE_CONTROL of 7 dwords (header 0x7a000005): its description allows 6");
   EXPECT_EQ(korva_sim_cs_packet_length(90, 0, 0x05000000, nullptr, &error), 0u);
}

TEST(SimCommandStreamer, FollowsFirstAndSecondLevelStarts)
{
   gpu_memory mem;
   std::vector<uint32_t> top, second, tail;
   gfx8_PIPE_CONTROL pc;
   pc.command_streamer_stall_enable = true;
   emit(top, pc, gfx8_PIPE_CONTROL_pack, 6);
   gfx8_MI_BATCH_BUFFER_START call;
   call.second_level_batch_buffer = 1;
   call.address_space_indicator = 1;
   call.batch_buffer_start_address = korva_pack_addr{nullptr, 0x100002000ull};
   emit(top, call, gfx8_MI_BATCH_BUFFER_START_pack, 3);
   gfx8_MI_BATCH_BUFFER_START jump;
   jump.address_space_indicator = 1;
   jump.batch_buffer_start_address = korva_pack_addr{nullptr, 0x3000};
   emit(top, jump, gfx8_MI_BATCH_BUFFER_START_pack, 3);
   top.push_back(0xffffffff); // never reached: the jump leaves the batch

   gfx8_MI_STORE_DATA_IMM sdi;
   sdi.store_qword = true;
   sdi.dword_length = 3;
   emit(second, sdi, gfx8_MI_STORE_DATA_IMM_pack, 5);
   emit(second, gfx8_MI_BATCH_BUFFER_END{}, gfx8_MI_BATCH_BUFFER_END_pack, 1);

   gfx8_MI_LOAD_REGISTER_IMM lri;
   lri.dword_length = 3;
   emit(tail, lri, gfx8_MI_LOAD_REGISTER_IMM_pack, 1);
   tail.insert(tail.end(), {0x2400, 1, 0x2404, 0});
   emit(tail, gfx8_MI_BATCH_BUFFER_END{}, gfx8_MI_BATCH_BUFFER_END_pack, 1);
   mem.buffers = {{0x1000, top}, {0x100002000ull, second}, {0x3000, tail}};

   korva_sim_cs_walk w;
   ASSERT_TRUE(korva_sim_cs_walk_batch(80, 0, gpu_memory::read, &mem, 0x1000, &w)) << w.error;
   EXPECT_EQ(names(w), (std::vector<std::string>{"PIPE_CONTROL", "MI_BATCH_BUFFER_START", "MI_STORE_DATA_IMM",
                                                 "MI_BATCH_BUFFER_END", "MI_BATCH_BUFFER_START",
                                                 "MI_LOAD_REGISTER_IMM", "MI_BATCH_BUFFER_END"}));
   EXPECT_EQ(w.packets[2].address, 0x100002000ull);
   EXPECT_EQ(w.packets[2].dwords, 5u);
   EXPECT_EQ(w.packets[5].dwords, 5u);
}

TEST(SimCommandStreamer, Generation7BatchesUse32BitStarts)
{
   gpu_memory mem;
   std::vector<uint32_t> a, b;
   gfx7_MI_BATCH_BUFFER_START jump;
   jump.batch_buffer_start_address = korva_pack_addr{nullptr, 0x8000};
   emit(a, jump, gfx7_MI_BATCH_BUFFER_START_pack, 2);
   gfx7_STATE_BASE_ADDRESS sba;
   emit(b, sba, gfx7_STATE_BASE_ADDRESS_pack, 10);
   emit(b, gfx7_MI_BATCH_BUFFER_END{}, gfx7_MI_BATCH_BUFFER_END_pack, 1);
   mem.buffers = {{0x4000, a}, {0x8000, b}};
   korva_sim_cs_walk w;
   ASSERT_TRUE(korva_sim_cs_walk_batch(70, 0, gpu_memory::read, &mem, 0x4000, &w)) << w.error;
   EXPECT_EQ(names(w), (std::vector<std::string>{"MI_BATCH_BUFFER_START", "STATE_BASE_ADDRESS", "MI_BATCH_BUFFER_END"}));
}

TEST(SimCommandStreamer, StopsOnWhatItCannotRun)
{
   const struct {
      const char *what;
      std::vector<uint32_t> batch;
      const char *error;
   } rows[] = {
      {"wrong length", {0x7a000005, 0, 0, 0, 0, 0, 0, 0x05000000},
       "at 0x1000: PIPE_CONTROL of 7 dwords (header 0x7a000005): its description allows 6"},
      {"unknown", {0x7f000000, 0x05000000}, "at 0x1000: unknown command 0x7f000000 on engine 0"},
      {"no end", {0, 0, 0}, "no buffer holds the command at 0x100c"},
      {"packet past the buffer", {0, 0x7a000004, 0}, "PIPE_CONTROL at 0x1004 runs past its buffer (6 dwords)"},
      {"jump to nowhere", {0x18800101, 0x9000, 0}, "no buffer holds the command at 0x9000"},
      {"endless loop", {0x18800101, 0x1000, 0}, "the batch at 0x1000 does not end within 1048576 commands"},
      {"predicated start", {0x18808101, 0x1000, 0},
       "predicated MI_BATCH_BUFFER_START at 0x1000: the command streamer has no predicate yet"},
      {"nested second level", {0x18c00101, 0x1000, 0},
       "second-level batch started inside a second-level batch at 0x1000"},
   };
   for (const auto &r : rows) {
      gpu_memory mem;
      mem.buffers = {{0x1000, r.batch}};
      korva_sim_cs_walk w;
      EXPECT_FALSE(korva_sim_cs_walk_batch(80, 0, gpu_memory::read, &mem, 0x1000, &w)) << r.what;
      EXPECT_EQ(w.error, r.error) << r.what;
   }
}

TEST(SimCommandStreamer, EnginesOfTheDescription)
{
   std::string error;
   const char *name = nullptr;
   EXPECT_EQ(korva_sim_cs_packet_length(80, 1, 0x13004003, &name, &error), 5u) << error;
   EXPECT_STREQ(name, "MI_FLUSH_DW");
   EXPECT_EQ(korva_sim_cs_packet_length(80, 0, 0x13004003, &name, &error), 0u);
   EXPECT_EQ(korva_sim_cs_packet_length(75, 1, 0x7a000003, &name, &error), 0u); // render and compute only
}

} // namespace
