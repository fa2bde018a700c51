// The decode cache: a kernel dispatched again is not decoded again, a kernel whose bytes in
// memory changed is, and runs what memory now holds; a kernel of another generation at the same
// address is its own.
#include <gtest/gtest.h>

#include "eu_dispatch_fixture.h"
#include "korva/sim/eu/eu_host_threads.h"

namespace {

constexpr uint32_t MARK = 0x5eed1234, CHANGED = 0x0bad5eed, OTHER = 0x0dd5eed0;

// Every lane writes its id plus `mark` to dword `lane` of the buffer at binding-table entry 1.
void assemble(dispatch_bench &b, uint32_t mark)
{
   b.buffer(1, 0, 64);
   b.lane_ids(10);
   pav_eu_emit_shl(&b.p, ud(12), ud(10), pav_imm_ud(2));
   pav_eu_emit_add(&b.p, ud(13), ud(10), pav_imm_ud(mark));
   untyped_write(&b.p, &b.dev.info, ud(12), 1, 8);
}

class eu_decode_cache : public ::testing::TestWithParam<int> {};

std::string dispatch_again(dispatch_bench &b)
{
   uint64_t cycles;
   std::string error;
   return ksim_eu_dispatch_run(b.d, &cycles, &error) ? "" : error;
}

void decodes_once_until_changed(int verx10, const std::string &memory)
{
   SCOPED_TRACE(memory);
   dispatch_bench b(verx10);
   assemble(b, MARK);
   korva_sim_cs_span span{memory == "memory map" ? BASE : SURFACES, BASE + MEM, nullptr};
   span.host = b.at(span.address);
   const korva_sim_cs_memory_map map{&span, 1};
   if (memory != "readers")
      b.d.map = &map;
   const uint64_t before = ksim_eu_kernels_decoded();
   ASSERT_EQ(b.run(), "");
   EXPECT_EQ(ksim_eu_kernels_decoded(), before + 1);
   for (uint32_t lane = 0; lane < 8; lane++)
      EXPECT_EQ(b.dw(4 * lane), MARK + lane) << lane;

   ASSERT_EQ(dispatch_again(b), "");
   ASSERT_EQ(dispatch_again(b), "");
   EXPECT_EQ(ksim_eu_kernels_decoded(), before + 1) << "the same bytes were decoded again";

   // Write the immediate in the kernel's memory: the next dispatch decodes what is there now.
   uint8_t *code = b.at(KERNEL);
   bool found = false;
   for (uint32_t at = 0; at + 4 <= b.p.next_insn_offset && !found; at += 4) {
      uint32_t v;
      memcpy(&v, code + at, 4);
      if (v == MARK) {
         memcpy(code + at, &CHANGED, 4);
         found = true;
      }
   }
   ASSERT_TRUE(found);
   ASSERT_EQ(dispatch_again(b), "");
   EXPECT_EQ(ksim_eu_kernels_decoded(), before + 2);
   for (uint32_t lane = 0; lane < 8; lane++)
      EXPECT_EQ(b.dw(4 * lane), CHANGED + lane) << lane;
}

// The kernel's bytes read through the dispatch's readers, or in place through a memory map that
// holds them, or one that does not (whose dispatch reads them through its readers).
TEST_P(eu_decode_cache, decodes_a_kernel_once_until_its_bytes_change)
{
   for (const char *memory : {"readers", "memory map", "map without the kernel"})
      decodes_once_until_changed(GetParam(), memory);
}

// A walker's thread starts on the storage of the threads before it, which left all ones in g30
// to g125: a register its kernel reads before writing every byte of it reads 0 there, and only
// a thread whose channels are all live has a register that a write without NoMask covers
// written whole. Each case's kernel leaves sixteen lanes' data in g14-g15, stored at its lanes.
struct first_read_case {
   const char *name;
   uint32_t live;
   void (*emit)(pav_eu_codegen *p);
   uint32_t (*want)(uint32_t lane);
};

const first_read_case first_read_cases[] = {
   {"read before it is written", 0xffff,
    [](pav_eu_codegen *p) {
       pav_eu_emit_add(p, ud(14, 16), ud(40, 16), pav_imm_ud(1));
       pav_eu_emit_mov(p, ud(40, 16), pav_imm_ud(7));
    },
    [](uint32_t) { return 1u; }},
   // g63 to lanes 0-7, g64 to lanes 8-15.
   {"read before it is written, on both sides of g64", 0xffff,
    [](pav_eu_codegen *p) {
       pav_eu_emit_add(p, ud(14, 16), ud(63, 16), pav_imm_ud(1));
       pav_eu_emit_mov(p, ud(63, 16), pav_imm_ud(7));
    },
    [](uint32_t) { return 1u; }},
   {"read before it is written, far past g64", 0xffff,
    [](pav_eu_codegen *p) {
       pav_eu_emit_add(p, ud(14, 16), ud(100, 16), pav_imm_ud(1));
       pav_eu_emit_mov(p, ud(100, 16), pav_imm_ud(7));
    },
    [](uint32_t) { return 1u; }},
   {"written whole first", 0xffff,
    [](pav_eu_codegen *p) {
       pav_eu_emit_mov(p, ud(40, 16), pav_imm_ud(5));
       pav_eu_emit_add(p, ud(14, 16), ud(40, 16), pav_imm_ud(1));
    },
    [](uint32_t) { return 6u; }},
   {"half of it written", 0xffff,
    [](pav_eu_codegen *p) {
       pav_eu_push_state(p);
       pav_eu_default_exec_size(p, 3);
       pav_eu_default_mask_control(p, 1);
       pav_eu_emit_mov(p, uw(40), pav_imm_uw(0x0101));
       pav_eu_pop_state(p);
       pav_eu_emit_mov(p, ud(14, 16), ud(40, 16));
    },
    [](uint32_t lane) { return lane < 4 ? 0x01010101u : 0u; }},
   {"written under a branch", 0xffff,
    [](pav_eu_codegen *p) {
       pav_eu_emit_cmp(p, pav_retype(pav_null_reg(), PAV_TYPE_UD), PAV_CONDITIONAL_L, ud(10, 16), pav_imm_ud(0));
       pav_eu_emit_if(p, 4);
       pav_eu_emit_mov(p, ud(40, 16), pav_imm_ud(7));
       pav_eu_emit_endif(p);
       pav_eu_emit_add(p, ud(14, 16), ud(40, 16), pav_imm_ud(1));
    },
    [](uint32_t) { return 1u; }},
   // Lanes 8-15 are not live: the move writes g40 alone, and g41 goes to lanes 0-7.
   {"written in the live lanes", 0x00ff,
    [](pav_eu_codegen *p) {
       pav_eu_emit_mov(p, ud(40, 16), pav_imm_ud(5));
       pav_eu_push_state(p);
       pav_eu_default_exec_size(p, 3);
       pav_eu_default_mask_control(p, 1);
       pav_eu_emit_mov(p, ud(14), ud(41));
       pav_eu_pop_state(p);
    },
    [](uint32_t lane) { return lane < 8 ? 0u : 0xababababu; }},
};

TEST_P(eu_decode_cache, a_thread_reads_zero_where_its_kernel_has_not_written_first)
{
   ksim_set_host_threads(1); // every group on this host thread's storage
   dispatch_bench b(GetParam(), 16);
   b.d.groups[0] = 2;
   for (const first_read_case &c : first_read_cases) {
      SCOPED_TRACE(c.name);
      pav_eu_codegen_init(&b.dev.isa, &b.p, b.mem_ctx);
      pav_eu_default_exec_size(&b.p, 4);
      b.d.right_mask = 0xffff;
      for (unsigned r = 30; r < 126; r += 2)
         pav_eu_emit_mov(&b.p, ud(r, 16), pav_imm_ud(UINT32_MAX));
      ASSERT_EQ(b.run(), "");
      pav_eu_codegen_init(&b.dev.isa, &b.p, b.mem_ctx);
      pav_eu_default_exec_size(&b.p, 4);
      b.buffer(1, 0, 4096);
      memset(&b.dw(0), 0xab, 2 * 4 * 16);
      b.d.right_mask = c.live;
      b.lane_ids(10);
      pav_eu_emit_mul(&b.p, ud(20, 16), g0_dw(1), pav_imm_ud(16));
      pav_eu_emit_add(&b.p, ud(12, 16), ud(20, 16), ud(10, 16));
      pav_eu_emit_shl(&b.p, ud(12, 16), ud(12, 16), pav_imm_ud(2));
      c.emit(&b.p);
      untyped_write(&b.p, &b.dev.info, ud(12, 16), 1, 16);
      ASSERT_EQ(b.run(), "");
      for (uint32_t i = 0; i < 2 * 16; i++)
         EXPECT_EQ(b.dw(4 * i), c.want(i % 16)) << "lane " << i % 16 << " of group " << i / 16;
   }
   ksim_set_host_threads(0);
}

// Kernels of two generations at one address, dispatched in turn: each keeps its own decoding
// (a generation's fields sit elsewhere in the other's instructions).
TEST(eu_decode_cache_generations, keeps_a_kernel_per_generation)
{
   dispatch_bench gen7(70), gen8(80);
   assemble(gen7, OTHER);
   assemble(gen8, OTHER);
   ASSERT_EQ(gen7.run(), "");
   ASSERT_EQ(gen8.run(), "");
   for (int round = 0; round < 2; round++) {
      const uint64_t before = ksim_eu_kernels_decoded();
      ASSERT_EQ(dispatch_again(gen7), "");
      ASSERT_EQ(dispatch_again(gen8), "");
      EXPECT_EQ(ksim_eu_kernels_decoded(), before);
      for (uint32_t lane = 0; lane < 8; lane++) {
         EXPECT_EQ(gen7.dw(4 * lane), OTHER + lane);
         EXPECT_EQ(gen8.dw(4 * lane), OTHER + lane);
      }
   }
}

INSTANTIATE_TEST_SUITE_P(gens, eu_decode_cache, ::testing::ValuesIn(eu_generations),
                         [](const ::testing::TestParamInfo<int> &i) { return "gen" + std::to_string(i.param); });

} // namespace
