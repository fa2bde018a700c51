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

   static bool write(void *user, uint64_t address, const uint32_t *data, uint32_t count)
   {
      auto *m = static_cast<gpu_memory *>(user);
      for (auto &[base, dw] : m->buffers) {
         if (address >= base && address + 4ull * count <= base + 4ull * dw.size() && (address - base) % 4 == 0) {
            for (uint32_t i = 0; i < count; i++)
               dw[(address - base) / 4 + i] = data[i];
            return true;
         }
      }
      return false;
   }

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
      // A cap of 2^20 commands for the endless loop (the default would take its 2^32).
      EXPECT_FALSE(korva_sim_cs_walk_batch(80, 0, gpu_memory::read, &mem, 0x1000, &w, 1u << 20)) << r.what;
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

// The video engine (class 2) takes the video-engine commands with the lengths of each
// generation, and nothing of the render pipeline: PIPE_CONTROL is not a video command.
TEST(SimCommandStreamer, VideoEngineCommands)
{
   const struct {
      int verx10;
      uint32_t header;
      uint32_t dwords; // 0: refused on the video engine
      const char *name; // null: unknown there
   } rows[] = {
      {70, 0x13000082, 4, "MI_FLUSH_DW"}, {80, 0x13000083, 5, "MI_FLUSH_DW"},
      {70, 0x68000100, 1, "MFX_WAIT"}, {75, 0x68000100, 1, "MFX_WAIT"}, {80, 0x68000100, 0, nullptr},
      {70, 0x7a000003, 0, nullptr}, {75, 0x7a000003, 0, nullptr},
      {70, 0x70000003, 5, "MFX_PIPE_MODE_SELECT"}, {80, 0x70010004, 6, "MFX_SURFACE_STATE"},
      {70, 0x70020016, 24, "MFX_PIPE_BUF_ADDR_STATE"}, {75, 0x7002003b, 61, "MFX_PIPE_BUF_ADDR_STATE"},
      {70, 0x7002003b, 0, "MFX_PIPE_BUF_ADDR_STATE"}, {80, 0x70020016, 0, "MFX_PIPE_BUF_ADDR_STATE"},
      {70, 0x70030009, 11, "MFX_IND_OBJ_BASE_ADDR_STATE"}, {80, 0x70030018, 26, "MFX_IND_OBJ_BASE_ADDR_STATE"},
      {70, 0x70040002, 4, "MFX_BSP_BUF_BASE_ADDR_STATE"}, {75, 0x70040008, 10, "MFX_BSP_BUF_BASE_ADDR_STATE"},
      {70, 0x71250008, 0, nullptr}, {75, 0x71250008, 10, "MFD_AVC_PICID_STATE"},
      {70, 0x7100000e, 16, "MFX_AVC_IMG_STATE"}, {80, 0x7100000f, 17, "MFX_AVC_IMG_STATE"},
      {80, 0x70070010, 18, "MFX_QM_STATE"}, {70, 0x70080020, 34, "MFX_FQM_STATE"},
      {70, 0x71020043, 69, "MFX_AVC_DIRECTMODE_STATE"}, {80, 0x71020045, 71, "MFX_AVC_DIRECTMODE_STATE"},
      {75, 0x71040008, 10, "MFX_AVC_REF_IDX_STATE"}, {80, 0x71050060, 98, "MFX_AVC_WEIGHTOFFSET_STATE"},
      {70, 0x71030009, 11, "MFX_AVC_SLICE_STATE"}, {80, 0x71280004, 6, "MFD_AVC_BSD_OBJECT"},
      {70, 0x71490009, 11, "MFC_AVC_PAK_OBJECT"}, {75, 0x7149000a, 12, "MFC_AVC_PAK_OBJECT"},
      {80, 0x70480002, 4, "MFX_PAK_INSERT_OBJECT"}, {70, 0x70480007, 9, "MFX_PAK_INSERT_OBJECT"},
      {80, 0x10000002, 4, "MI_STORE_DATA_IMM"}, {70, 0x12000001, 3, "MI_STORE_REGISTER_MEM"},
   };
   for (const auto &r : rows) {
      const char *name = nullptr;
      std::string error;
      EXPECT_EQ(korva_sim_cs_packet_length(r.verx10, 2, r.header, &name, &error), r.dwords)
         << r.verx10 << " " << std::hex << r.header << " " << error;
      if (r.name)
         EXPECT_STREQ(name, r.name) << std::hex << r.header;
      else
         EXPECT_NE(error.find("unknown command"), std::string::npos) << std::hex << r.header;
   }
   // The video commands share their opcodes with the media commands of the render engine,
   // which must not take them for each other.
   const char *name = nullptr;
   std::string error;
   EXPECT_EQ(korva_sim_cs_packet_length(80, 0, 0x70000007, &name, &error), 9u);
   EXPECT_STREQ(name, "MEDIA_VFE_STATE");
   EXPECT_EQ(korva_sim_cs_packet_length(80, 0, 0x71280004, &name, &error), 0u);
}

// Runs a batch of raw dwords at 0x1000 with 256 dwords of data memory at 0x10000.
struct machine_run {
   gpu_memory mem;
   korva_sim_cs_machine m;
   korva_sim_cs_walk w;
   bool ok = false;
   machine_run(int verx10, std::vector<uint32_t> batch, uint32_t engine = 0,
               std::map<uint32_t, uint32_t> regs = {})
   {
      m.regs = std::move(regs);
      batch.push_back(0x05000000);
      mem.buffers = {{0x1000, batch}, {0x10000, std::vector<uint32_t>(256, 0)}};
      ok = korva_sim_cs_run_batch(verx10, engine, gpu_memory::read, gpu_memory::write, &mem, &m, 0x1000, &w);
   }
   uint32_t data(unsigned i) { return mem.buffers[0x10000][i]; }
   uint64_t gpr(unsigned n) { return m.regs[0x2600 + 8 * n] | (uint64_t)m.regs[0x2604 + 8 * n] << 32; }
};

TEST(SimCommandStreamerRun, MovesValues)
{
   // Generation 8: immediates, memory and registers.
   machine_run r8(80, {0x11000003, 0x2600, 0x11111111, 0x2604, 0x22222222, // LRI two registers
                       0x12000002, 0x2604, 0x10000, 0,                      // SRM high word -> data[0]
                       0x10200003, 0x10004, 0, 0xaaaa, 0xbbbb,              // SDI qword -> data[1..2]
                       0x10000002, 0x1000c, 0, 0xcccc,                      // SDI dword -> data[3]
                       0x14800002, 0x2408, 0x10008, 0,                      // LRM data[2] -> 0x2408
                       0x15000001, 0x2408, 0x2610,                          // LRR -> REG2 low
                       0x17000003, 0x10010, 0, 0x10004, 0});                // copy data[1] -> data[4]
   ASSERT_TRUE(r8.ok) << r8.w.error;
   EXPECT_EQ(r8.gpr(0), 0x2222222211111111ull);
   EXPECT_EQ(r8.data(0), 0x22222222u);
   EXPECT_EQ(r8.data(1), 0xaaaau);
   EXPECT_EQ(r8.data(2), 0xbbbbu);
   EXPECT_EQ(r8.data(3), 0xccccu);
   EXPECT_EQ(r8.m.regs[0x2610], 0xbbbbu);
   EXPECT_EQ(r8.data(4), 0xaaaau);
   // Generation 7: 32-bit addresses, the store-data address in dword 2.
   machine_run r7(70, {0x10000002, 0, 0x10020, 7, 0x11000001, 0x2440, 9, 0x12000001, 0x2440, 0x10024});
   ASSERT_TRUE(r7.ok) << r7.w.error;
   EXPECT_EQ(r7.data(8), 7u);
   EXPECT_EQ(r7.data(9), 9u);
   // A store to memory no buffer holds stops the run with the command named.
   machine_run bad(80, {0x10000002, 0x90000, 0, 1});
   EXPECT_FALSE(bad.ok);
   EXPECT_EQ(bad.w.error, "MI_STORE_DATA_IMM at 0x1000: no buffer takes 4 bytes at 0x90000");
}

// A batch of more commands than a valid command buffer of millions of queries or draws emits
// runs to its end: every command carried out and counted, the first of them kept in the walk.
TEST(SimCommandStreamerRun, BatchesOfMillionsOfCommandsRunToTheirEnd)
{
   constexpr uint32_t COMMANDS = (1u << 20) + 512; // past the old cap of 2^20
   gpu_memory mem;
   std::vector<uint32_t> &batch = mem.buffers[0x100000];
   batch.reserve(4ull * COMMANDS + 1);
   for (uint32_t i = 0; i < COMMANDS; i++) // MI_STORE_DATA_IMM of i into data[i % 256]
      batch.insert(batch.end(), {0x10000002, 0x10000 + 4 * (i % 256), 0, i});
   batch.push_back(0x05000000);
   std::vector<uint32_t> &data = mem.buffers[0x10000];
   data.assign(256, 0);
   korva_sim_cs_machine m;
   korva_sim_cs_walk w;
   ASSERT_TRUE(korva_sim_cs_run_batch(80, 0, gpu_memory::read, gpu_memory::write, &mem, &m, 0x100000, &w)) << w.error;
   EXPECT_EQ(w.commands, COMMANDS + 1ull); // and the end
   EXPECT_EQ(w.packets.size(), KORVA_SIM_CS_LOGGED_PACKETS);
   for (unsigned k = 0; k < 256; k++)
      ASSERT_EQ(data[k], COMMANDS - 256 + k) << k;
   // The scenario's cap still ends a batch that runs past it.
   korva_sim_cs_machine capped;
   capped.command_limit = 1000;
   mem.buffers = {{0x1000, {0x18800101, 0x1000, 0}}};
   EXPECT_FALSE(korva_sim_cs_run_batch(80, 0, gpu_memory::read, gpu_memory::write, &mem, &capped, 0x1000, &w));
   EXPECT_EQ(w.error, "the batch at 0x1000 does not end within 1000 commands");
}

uint32_t alu(uint32_t op, uint32_t o1, uint32_t o2)
{
   return op << 20 | o1 << 10 | o2;
}

TEST(SimCommandStreamerRun, MiMath)
{
   const uint32_t LOAD = 0x080, LOADINV = 0x480, LOAD0 = 0x081, LOAD1 = 0x481, ADD = 0x100, SUB = 0x101,
                  AND = 0x102, OR = 0x103, XOR = 0x104, STORE = 0x180, STOREINV = 0x580;
   const uint32_t A = 0x20, B = 0x21, ACCU = 0x31, ZF = 0x32, CF = 0x33;
   std::vector<uint32_t> b = {0x11000007, 0x2600, 5, 0x2604, 0, 0x2608, 7, 0x260c, 0}; // R0 = 5, R1 = 7
   const std::vector<uint32_t> ops = {
      alu(LOAD, A, 0), alu(LOAD, B, 1), alu(ADD, 0, 0), alu(STORE, 2, ACCU),    // R2 = 12
      alu(LOAD, A, 0), alu(LOAD, B, 1), alu(SUB, 0, 0), alu(STORE, 3, CF),      // R3 = borrow of 5 - 7
      alu(LOAD, A, 1), alu(LOAD, B, 0), alu(SUB, 0, 0), alu(STORE, 4, CF),      // R4 = no borrow
      alu(LOAD, A, 0), alu(LOAD, B, 1), alu(AND, 0, 0), alu(STORE, 5, ACCU),    // R5 = 5 & 7
      alu(LOAD, A, 0), alu(LOAD, B, 1), alu(OR, 0, 0), alu(STORE, 6, ACCU),     // R6 = 7
      alu(LOAD, A, 0), alu(LOAD, B, 1), alu(XOR, 0, 0), alu(STOREINV, 7, ACCU), // R7 = ~2
      alu(LOAD1, A, 0), alu(LOAD0, B, 0), alu(ADD, 0, 0), alu(STORE, 8, ACCU),  // R8 = all ones
      alu(LOADINV, A, 0), alu(LOAD0, B, 0), alu(ADD, 0, 0), alu(STORE, 9, ACCU), // R9 = ~5
      alu(LOAD, A, 0), alu(LOAD, B, 0), alu(SUB, 0, 0), alu(STORE, 10, ZF),     // R10 = zero flag set
   };
   b.push_back(0x0d000000 | (uint32_t)(ops.size() - 1));
   b.insert(b.end(), ops.begin(), ops.end());
   machine_run r(75, b);
   ASSERT_TRUE(r.ok) << r.w.error;
   EXPECT_EQ(r.gpr(2), 12u);
   EXPECT_EQ(r.gpr(3), ~0ull);
   EXPECT_EQ(r.gpr(4), 0u);
   EXPECT_EQ(r.gpr(5), 5u);
   EXPECT_EQ(r.gpr(6), 7u);
   EXPECT_EQ(r.gpr(7), ~2ull);
   EXPECT_EQ(r.gpr(8), ~0ull);
   EXPECT_EQ(r.gpr(9), ~5ull);
   EXPECT_EQ(r.gpr(10), ~0ull);
   machine_run bad(80, {0x0d000000, alu(STORE, 0x20, ACCU)});
   EXPECT_FALSE(bad.ok);
   EXPECT_EQ(bad.w.error, "MI_MATH at 0x1000: ALU instruction 0x18008031 is not one the command has");
}

TEST(SimCommandStreamerRun, PredicateTruthTable)
{
   // The compare result c, combined with the old predicate, then loaded as is (LOAD) or
   // inverted (LOADINV); KEEP leaves the predicate alone.
   const bool set_and_or_xor[4][2][2] = {
      // [combine][old][c]
      {{false, true}, {false, true}},  // SET
      {{false, false}, {false, true}}, // AND
      {{false, true}, {true, true}},   // OR
      {{false, true}, {true, false}},  // XOR
   };
   for (uint32_t load : {0u, 2u, 3u}) {
      for (uint32_t combine = 0; combine < 4; combine++) {
         for (int old = 0; old < 2; old++) {
            for (uint32_t compare : {0u, 1u, 2u}) {
               for (int equal = 0; equal < 2; equal++) {
                  const bool c = compare == 0 ? true : compare == 1 ? false : equal != 0;
                  const bool combined = set_and_or_xor[combine][old][c];
                  const bool want = load == 0 ? old != 0 : load == 2 ? combined : !combined;
                  machine_run r(80, {0x11000003, 0x2418, (uint32_t)old, 0x2400, equal ? 0u : 1u,
                                     0x06000000 | load << 6 | combine << 3 | compare});
                  ASSERT_TRUE(r.ok) << r.w.error;
                  EXPECT_EQ(r.m.regs[0x2418], want ? 1u : 0u)
                     << "load " << load << " combine " << combine << " old " << old << " compare " << compare
                     << " equal " << equal;
               }
            }
         }
      }
   }
   // The negation 0x060000d1 (LOADINV, OR, FALSE) inverts the predicate.
   for (uint32_t old : {0u, 1u}) {
      machine_run r(75, {0x11000001, 0x2418, old, 0x060000d1});
      EXPECT_EQ(r.m.regs[0x2418], 1 - old);
   }
}

TEST(SimCommandStreamerRun, DrawCountPredicateRunsMinOfCountAndMax)
{
   // The count loop: source 0 is the count, source 1 the draw index; the first draw loads the
   // predicate "count != 0", every later one toggles it off at the index equal to the count.
   for (uint32_t count : {0u, 1u, 2u, 3u, 7u}) {
      std::vector<uint32_t> b = {0x14800002, 0x2400, 0x10000, 0, 0x11000001, 0x2404, 0};
      const uint32_t max_draws = 3;
      for (uint32_t i = 0; i < max_draws; i++) {
         b.insert(b.end(), {0x11000003, 0x2408, i, 0x240c, 0});
         b.push_back(i == 0 ? 0x060000c2 : 0x0600009a);
         b.insert(b.end(), {0x7b000105, 0x4, 3, 0, 1, 0, 0});
      }
      gpu_memory mem;
      b.push_back(0x05000000);
      std::vector<uint32_t> data(4, 0);
      data[0] = count;
      mem.buffers = {{0x1000, b}, {0x10000, data}};
      korva_sim_cs_machine m;
      korva_sim_cs_walk w;
      ASSERT_TRUE(korva_sim_cs_run_batch(80, 0, gpu_memory::read, gpu_memory::write, &mem, &m, 0x1000, &w)) << w.error;
      ASSERT_EQ(m.draws.size(), max_draws);
      uint32_t ran = 0;
      for (const auto &d : m.draws)
         ran += d.executed;
      EXPECT_EQ(ran, std::min(count, max_draws)) << count;
   }
}

TEST(SimCommandStreamerRun, PostSyncWritesAndDraws)
{
   machine_run r(80, {0x7a000004, 0x00104000, 0x10040, 0, 0x11223344, 0x55667788, // write immediate
                      0x7a000004, 0x0010c000, 0x10048, 0, 0, 0,                   // write timestamp
                      0x11000009, 0x2430, 1, 0x2434, 36, 0x2438, 2, 0x243c, 3, 0x2440, 0xfffffffe,
                      0x7b000505, 0x104, 0, 0, 0, 0, 0,                           // indirect, indexed, predicated
                      0x7b000005, 0x4, 3, 0, 1, 0, 0,
                      0x11000005, 0x2500, 4, 0x2504, 5, 0x2508, 6,
                      0x7105040d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xffffffff});
   ASSERT_TRUE(r.ok) << r.w.error;
   EXPECT_EQ(r.data(16), 0x11223344u);
   EXPECT_EQ(r.data(17), 0x55667788u);
   EXPECT_NE(r.data(18), 0u); // a timestamp
   ASSERT_EQ(r.m.draws.size(), 3u);
   EXPECT_FALSE(r.m.draws[0].executed); // predicate 0
   EXPECT_TRUE(r.m.draws[0].indirect);
   EXPECT_TRUE(r.m.draws[0].indexed);
   EXPECT_EQ(r.m.draws[0].vertex_count, 36u);
   EXPECT_EQ(r.m.draws[0].base_vertex, -2);
   EXPECT_TRUE(r.m.draws[1].executed);
   EXPECT_EQ(r.m.draws[1].vertex_count, 3u);
   EXPECT_STREQ(r.m.draws[2].name, "GPGPU_WALKER");
   EXPECT_EQ(r.m.draws[2].groups[0], 4u);
   EXPECT_EQ(r.m.draws[2].groups[2], 6u);
   // MI_FLUSH_DW on the copy engine writes its immediate.
   machine_run f(75, {0x13004002, 0x10000, 0x99, 0}, 1);
   ASSERT_TRUE(f.ok) << f.w.error;
   EXPECT_EQ(f.data(0), 0x99u);
}

namespace {

// A generation 8 3DSTATE_VF_TOPOLOGY of the topology.
std::vector<uint32_t> topology_packet(uint32_t t)
{
   std::vector<uint32_t> b;
   gfx8_3DSTATE_VF_TOPOLOGY v{};
   v.primitive_topology_type = t;
   emit(b, v, gfx8_3DSTATE_VF_TOPOLOGY_pack, gfx8_3DSTATE_VF_TOPOLOGY_length);
   return b;
}

} // namespace

// Draws between which no state command came share one record of the state in force; a state
// command gives the draws after it a record of their own and leaves the earlier ones theirs,
// across batches on the machine too. A walker's record has no 3D state.
TEST(SimCommandStreamerRun, DrawsShareTheStateRecordUntilStateChanges)
{
   const std::vector<uint32_t> draw = {0x7b000005, 0x4, 3, 0, 1, 0, 0};
   std::vector<uint32_t> batch = topology_packet(4);
   for (const std::vector<uint32_t> &part : {draw, draw, topology_packet(5), draw})
      batch.insert(batch.end(), part.begin(), part.end());
   machine_run r(80, batch);
   ASSERT_TRUE(r.ok) << r.w.error;
   ASSERT_EQ(r.m.draws.size(), 3u);
   const auto &d = r.m.draws;
   EXPECT_EQ(d[0].gfx, d[1].gfx);
   EXPECT_NE(d[1].gfx, d[2].gfx);
   EXPECT_EQ(d[0].gfx->packets.at("3DSTATE_VF_TOPOLOGY")[1], 4u);
   EXPECT_EQ(d[2].gfx->packets.at("3DSTATE_VF_TOPOLOGY")[1], 5u);
   EXPECT_EQ(d[2].topology, 5u);

   // The machine's next batch: a draw with the state the last one left, then one after a change.
   std::vector<uint32_t> next = draw;
   for (const std::vector<uint32_t> &part : {topology_packet(6), draw, {0x7105040d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xffffffff}})
      next.insert(next.end(), part.begin(), part.end());
   next.push_back(0x05000000);
   r.mem.buffers[0x1000] = next;
   ASSERT_TRUE(korva_sim_cs_run_batch(80, 0, gpu_memory::read, gpu_memory::write, &r.mem, &r.m, 0x1000, &r.w)) << r.w.error;
   ASSERT_EQ(r.m.draws.size(), 6u);
   EXPECT_EQ(d[3].gfx, d[2].gfx);
   EXPECT_EQ(d[4].gfx->packets.at("3DSTATE_VF_TOPOLOGY")[1], 6u);
   EXPECT_EQ(d[2].gfx->packets.at("3DSTATE_VF_TOPOLOGY")[1], 5u);
   ASSERT_STREQ(d[5].name, "GPGPU_WALKER");
   ASSERT_NE(d[5].gfx, nullptr);
   EXPECT_TRUE(d[5].gfx->packets.empty());
}

// A draw's state record is a copy of the state in force, also when it reuses a record earlier
// draws let go of: batches of fewer, other and more state commands, each on a machine of its
// own whose draws are gone before the next runs, leave no command or vertex buffer of an
// earlier one in theirs.
TEST(SimCommandStreamerRun, ReusedStateRecordsHoldOnlyTheStateInForce)
{
   auto vertex_buffer = [](uint32_t slot, uint32_t size) {
      return std::vector<uint32_t>{0x78080003, slot << 26 | 16, 0x20000, 0, size};
   };
   const std::vector<uint32_t> draw = {0x7b000005, 0x4, 3, 0, 1, 0, 0};
   const std::vector<std::vector<std::vector<uint32_t>>> batches = {
      {topology_packet(4), vertex_buffer(0, 64), vertex_buffer(3, 32), draw, vertex_buffer(3, 48), draw},
      {topology_packet(5), draw},
      {vertex_buffer(2, 16), draw},
      {topology_packet(6), vertex_buffer(0, 128), vertex_buffer(1, 8), vertex_buffer(3, 4), draw},
   };
   for (size_t i = 0; i < batches.size(); i++) {
      std::vector<uint32_t> batch;
      for (const std::vector<uint32_t> &part : batches[i])
         batch.insert(batch.end(), part.begin(), part.end());
      machine_run r(80, batch);
      ASSERT_TRUE(r.ok) << r.w.error;
      const korva_sim_gfx_state &g = *r.m.draws.back().gfx;
      EXPECT_EQ(g.packets, r.m.gfx.packets) << "batch " << i;
      EXPECT_EQ(g.vertex_buffers, r.m.gfx.vertex_buffers) << "batch " << i;
      EXPECT_EQ(g.has_surface_base, r.m.gfx.has_surface_base) << "batch " << i;
      if (i == 0) {
         ASSERT_EQ(r.m.draws.size(), 2u);
         EXPECT_EQ(r.m.draws[0].gfx->vertex_buffers.at(3)[3], 32u);
         EXPECT_EQ(r.m.draws[1].gfx->vertex_buffers.at(3)[3], 48u);
      }
   }
}

// A video batch: the decode-start flush and the pipe commands run as no-ops; the feedback's
// flush writes its immediate, the store-data its dword and the register store the bitstream
// byte count the register holds.
TEST(SimCommandStreamerRun, VideoBatchesMoveValues)
{
   std::vector<uint32_t> b8 = {0x13000083, 0, 0, 0, 0, 0x70000003, 0x00020202, 0, 0, 0};
   b8.insert(b8.end(), {0x13004003, 0x10000, 0, 0x11111111, 0x22222222, // feedback flush
                        0x10000002, 0x10008, 0, 0x33,                   // store-data dword
                        0x12000002, 0x128a0, 0x1000c, 0,                // byte count
                        0x70480002, 0x826, 0, 0});                      // a slice tail
   machine_run r8(80, b8, 2, {{0x128a0, 4321}});
   ASSERT_TRUE(r8.ok) << r8.w.error;
   EXPECT_EQ(names(r8.w), (std::vector<std::string>{"MI_FLUSH_DW", "MFX_PIPE_MODE_SELECT", "MI_FLUSH_DW",
                                                    "MI_STORE_DATA_IMM", "MI_STORE_REGISTER_MEM",
                                                    "MFX_PAK_INSERT_OBJECT", "MI_BATCH_BUFFER_END"}));
   EXPECT_EQ(r8.data(0), 0x11111111u);
   EXPECT_EQ(r8.data(1), 0x22222222u);
   EXPECT_EQ(r8.data(2), 0x33u);
   EXPECT_EQ(r8.data(3), 4321u);

   // Generation 7: 32-bit addresses; the scope ends with MFX_WAIT.
   machine_run r7(70, {0x13004002, 0x10010, 5, 0, 0x10000002, 0, 0x10018, 6, 0x12000001, 0x128a0, 0x1001c,
                       0x68000100},
                  2, {{0x128a0, 77}});
   ASSERT_TRUE(r7.ok) << r7.w.error;
   EXPECT_EQ(r7.data(4), 5u);
   EXPECT_EQ(r7.data(6), 6u);
   EXPECT_EQ(r7.data(7), 77u);

   // A render-pipe flush in a video batch stops the run.
   machine_run pc(75, {0x7a000003, 0x00100002, 0, 0, 0, 0x68000100}, 2);
   EXPECT_FALSE(pc.ok);
   EXPECT_EQ(pc.w.error, "at 0x1000: unknown command 0x7a000003 on engine 2");
}

// The encoder's bitstream: the inserts land at the PAK-BSE base plus the first slice state's
// start address, one after the other, as whole bytes with emulation prevention past the skipped
// bytes where enabled; the byte count register counts them from the base state on. An insert
// before any slice state writes nothing.
template <typename G>
void pak_batch(std::vector<uint32_t> &b, const std::vector<uint32_t> &header, uint32_t header_last_bits)
{
   typename G::ind ind;
   ind.mfc_indirect_pak_bse_object_address = {nullptr, 0x10000};
   typename G::insert early;
   early.dword_length = 1;
   early.data_bits_in_last_dw = 8;
   emit(b, early, G::insert_pack, G::insert_length);
   b.push_back(0xeeeeeeee); // the early insert's payload
   emit(b, ind, G::ind_pack, G::ind_length);
   typename G::slice slice;
   slice.indirect_pak_bse_data_start_address = 6;
   emit(b, slice, G::slice_pack, G::slice_length);
   typename G::insert head;
   head.dword_length = (uint32_t)header.size();
   head.emulation_byte_bits_insert_enable = true;
   head.skip_emulation_byte_count = 5;
   head.data_bits_in_last_dw = header_last_bits;
   emit(b, head, G::insert_pack, G::insert_length);
   b.insert(b.end(), header.begin(), header.end());
   emit(b, slice, G::slice_pack, G::slice_length); // a second slice continues the bitstream
   typename G::insert tail;
   tail.dword_length = 1;
   tail.end_of_slice = true;
   tail.data_bits_in_last_dw = 16;
   emit(b, tail, G::insert_pack, G::insert_length);
   b.push_back(0x00008000);
}

#define PAK_GEN(gen)                                                                              \
   struct gen##_pak {                                                                              \
      using ind = gen##_MFX_IND_OBJ_BASE_ADDR_STATE;                                               \
      using slice = gen##_MFX_AVC_SLICE_STATE;                                                     \
      using insert = gen##_MFX_PAK_INSERT_OBJECT;                                                  \
      static constexpr auto ind_pack = gen##_MFX_IND_OBJ_BASE_ADDR_STATE_pack;                    \
      static constexpr auto slice_pack = gen##_MFX_AVC_SLICE_STATE_pack;                          \
      static constexpr auto insert_pack = gen##_MFX_PAK_INSERT_OBJECT_pack;                       \
      static constexpr uint32_t ind_length = gen##_MFX_IND_OBJ_BASE_ADDR_STATE_length;            \
      static constexpr uint32_t slice_length = gen##_MFX_AVC_SLICE_STATE_length;                  \
      static constexpr uint32_t insert_length = gen##_MFX_PAK_INSERT_OBJECT_length;               \
   };
PAK_GEN(gfx7)
PAK_GEN(gfx75)
PAK_GEN(gfx8)
#undef PAK_GEN

TEST(SimCommandStreamerRun, EncoderBitstreamInserts)
{
   // Start code and NAL header (skipped), then 00 00 01 and a run of zeros in the header's bits:
   // an emulation-prevention byte ahead of the 01 and of every third zero; the last dword
   // carries 12 bits, so two of its bytes are written. The tail is not emulated.
   const std::vector<uint32_t> header = {0x01000000, 0x01000065, 0x00000000, 0x0000ab00};
   const std::vector<uint8_t> want = {0, 0, 0, 1, 0x65, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 0, 0xab, 0x00, 0x80};
   for (int verx10 : {70, 75, 80}) {
      SCOPED_TRACE(verx10);
      std::vector<uint32_t> b;
      if (verx10 == 70)
         pak_batch<gfx7_pak>(b, header, 12);
      else if (verx10 == 75)
         pak_batch<gfx75_pak>(b, header, 12);
      else
         pak_batch<gfx8_pak>(b, header, 12);
      machine_run r(verx10, b, 2, {{0x128a0, 100}});
      ASSERT_TRUE(r.ok) << r.w.error;
      // A scripted count stays as scripted, the bytes land all the same.
      korva_sim_cs_machine scripted;
      scripted.regs[0x128a0] = 100;
      scripted.byte_count_scripted = true;
      gpu_memory mem;
      std::vector<uint32_t> batch = b;
      batch.push_back(0x05000000);
      mem.buffers = {{0x1000, batch}, {0x10000, std::vector<uint32_t>(256, 0)}};
      korva_sim_cs_walk w;
      ASSERT_TRUE(korva_sim_cs_run_batch(verx10, 2, gpu_memory::read, gpu_memory::write, &mem, &scripted, 0x1000, &w));
      EXPECT_EQ(scripted.regs[0x128a0], 100u);
      EXPECT_EQ(mem.buffers[0x10000], r.mem.buffers[0x10000]);
      std::vector<uint8_t> got;
      for (uint32_t i = 0; i < 8; i++)
         for (uint32_t k = 0; k < 4; k++)
            got.push_back((uint8_t)(r.data(i) >> (8 * k)));
      // Six untouched bytes, the header, the tail's two bytes; the rest untouched.
      std::vector<uint8_t> expect(6, 0);
      expect.insert(expect.end(), want.begin(), want.end());
      expect.resize(32, 0);
      EXPECT_EQ(got, expect);
      // The base state started the frame's count again: the 100 held before it is gone.
      EXPECT_EQ(r.m.regs[0x128a0], (uint32_t)want.size());
   }
}

TEST(SimCommandStreamerRun, SemaphoreWaitAndPredicatedStart)
{
   gpu_memory mem;
   mem.buffers = {{0x1000, {0x0e00c002, 1, 0x10000, 0, 0x10000002, 0x10004, 0, 5, 0x05000000}},
                  {0x10000, std::vector<uint32_t>(4, 0)}};
   korva_sim_cs_machine m;
   korva_sim_cs_walk w;
   EXPECT_FALSE(korva_sim_cs_run_batch(80, 0, gpu_memory::read, gpu_memory::write, &mem, &m, 0x1000, &w));
   EXPECT_TRUE(m.waiting);
   EXPECT_EQ(w.error, "MI_SEMAPHORE_WAIT at 0x1000 waits");
   EXPECT_EQ(mem.buffers[0x10000][1], 0u);
   mem.buffers[0x10000][0] = 1; // the host releases it
   ASSERT_TRUE(korva_sim_cs_resume(80, 0, gpu_memory::read, gpu_memory::write, &mem, &m, &w)) << w.error;
   EXPECT_FALSE(m.waiting);
   EXPECT_EQ(mem.buffers[0x10000][1], 5u);

   // A predicated batch-buffer start is followed only while the predicate holds.
   for (uint32_t pred : {0u, 1u}) {
      gpu_memory g;
      g.buffers = {{0x1000, {0x11000001, 0x2418, pred, 0x18808101, 0x3000, 0, 0x10000002, 0x10000, 0, 1, 0x05000000}},
                   {0x3000, {0x10000002, 0x10000, 0, 2, 0x05000000}},
                   {0x10000, std::vector<uint32_t>(4, 0)}};
      korva_sim_cs_machine mm;
      ASSERT_TRUE(korva_sim_cs_run_batch(80, 0, gpu_memory::read, gpu_memory::write, &g, &mm, 0x1000, &w)) << w.error;
      EXPECT_EQ(g.buffers[0x10000][0], pred ? 2u : 1u);
   }
}

} // namespace
