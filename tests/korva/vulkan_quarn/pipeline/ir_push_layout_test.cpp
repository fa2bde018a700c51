// The push-constant layout: the pushed part of the block per stage kind and back end, the
// rebased loads (and where a generation's constant buffer must point for them), pushed
// uniform-buffer ranges with their trimming, robust register masks and the reserved fourth slot.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/shader_enums.h"
#include "interp_test_build.h"
#include "ir_pass_counts.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_program_info.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/os/blake3_digest.h"

namespace {

class PushLayout : public InterpTest {
 protected:
   ozk_physdev pdev = {};
   pav_compiler compiler = {};
   pav_program_info prog = {};
   ozk_bind_map_surface_entry surfaces[OZK_MAX_BINDING_TABLE_SIZE] = {};
   ozk_bind_map_sampler_entry samplers[OZK_MAX_SAMPLER_TABLE_SIZE] = {};
   ozk_bind_map map = {};
   nir_build_ctx b;

   void SetUp() override
   {
      InterpTest::SetUp();
      b = nir_builder_at(impl, nir_insert_after_block, entry());
      compiler = {};
      prog = {};
      map = {};
      pdev.compiler = &compiler;
      setup(ZORN_SHADER_VERTEX, 80, true);
      map.surface_entries = surfaces;
      map.sampler_entries = samplers;
      // Three uniform buffers of set 0 and one descriptor buffer in the table.
      for (uint32_t i = 0; i < 3; i++)
         surfaces[i] = {i + 10, 0, 0, 0, 0};
      surfaces[3] = {1, OZK_BIND_SET_DESCRIPTOR_BUFFER, 0, 0, 0};
      map.surface_count = 4;
   }
   void setup(unsigned stage, int verx10, bool scalar)
   {
      shader->info.stage = stage;
      pdev.info.verx10 = verx10;
      compiler.scalar_stage[stage] = scalar;
   }
   void push_load(uint32_t base, uint32_t range, unsigned n = 1)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_load_push_constant);
      in->num_components = (uint8_t)n;
      in->src[0].value = nir_builder_imm_int(&b, 0, 32);
      nir_intrinsic_set_base(in, base);
      nir_intrinsic_set_range(in, range);
      nir_value_setup(&in->insn, &in->def, n, 32);
      nir_builder_emit_instr(&b, &in->insn);
      out(&in->def);
   }
   void ubo_load(uint32_t block, uint32_t offset, unsigned n = 4)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_load_ubo);
      in->num_components = (uint8_t)n;
      in->src[0].value = nir_builder_imm_int(&b, block, 32);
      in->src[1].value = nir_builder_imm_int(&b, offset, 32);
      nir_intrinsic_set_align_mul(in, 4);
      nir_intrinsic_set_range(in, 0xffffffffu);
      nir_value_setup(&in->insn, &in->def, n, 32);
      nir_builder_emit_instr(&b, &in->insn);
      out(&in->def);
   }
   void out(nir_value *v)
   {
      nir_intrinsic_insn *o = nir_intrinsic_alloc(shader, nir_intrinsic_unit_test_output);
      o->src[0].value = v;
      nir_builder_emit_instr(&b, &o->insn);
   }
   bool run(uint32_t robust = 0)
   {
      return ozk_ir_compute_push_layout(shader, &pdev, robust, &prog, &map, mem_ctx);
   }
   std::vector<uint32_t> uniform_bases()
   {
      std::vector<uint32_t> bases;
      count_insns(impl, [&](nir_insn *i) {
         if (i->kind == nir_insn_intrinsic &&
             nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_load_uniform)
            bases.push_back(nir_intrinsic_base(nir_insn_as_intrinsic(i)));
         return false;
      });
      return bases;
   }
};

bool same_range(const ozk_push_range &a, const ozk_push_range &c)
{
   return memcmp(&a, &c, sizeof(a)) == 0;
}

// The pushed part of the client block, its size per back end and the rebased loads.
TEST_F(PushLayout, ClientBlockPerStage)
{
   const struct {
      const char *name;
      unsigned stage;
      bool scalar;
      std::vector<std::pair<uint32_t, uint32_t>> loads; // base, range
      bool loads_push;
      uint32_t size, start_reg, regs;
      std::vector<uint32_t> bases;
   } cases[] = {
      {"vertex bytes 16-31", ZORN_SHADER_VERTEX, true, {{16, 16}}, true, 32, 0, 1, {16}},
      {"no loads", ZORN_SHADER_VERTEX, true, {}, false, 0, 0, 0, {}},
      {"compute without loads", ZORN_SHADER_COMPUTE, true, {}, false, 28, 7, 1, {}},
      {"vec4 back end", ZORN_SHADER_GEOMETRY, false, {{0, 20}}, true, 32, 0, 1, {0}},
      // The lowest load at byte 40: the block is pushed from register 1 and the loads are
      // rebased by 32 bytes, so the constant buffer points 32 bytes into the block.
      {"lowest load at 40", ZORN_SHADER_FRAGMENT, true, {{40, 8}, {64, 16}}, true, 48, 1, 2, {8, 32}},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      setup(k.stage, 70, k.scalar);
      for (auto [base, range] : k.loads)
         push_load(base, range);
      EXPECT_EQ(k.loads_push, run());
      EXPECT_EQ("", validate());
      EXPECT_EQ(k.size, shader->num_uniforms);
      EXPECT_EQ(k.size / 4, prog.nr_params);
      const ozk_push_range expected = {0, OZK_BIND_SET_PUSH_CONSTANTS, 0, (uint8_t)k.start_reg,
                                       (uint8_t)k.regs};
      EXPECT_TRUE(same_range(expected, map.push_ranges[0]));
      EXPECT_EQ(k.bases, uniform_bases());
      EXPECT_EQ(0u, count_intrinsics(impl, nir_intrinsic_load_push_constant));
      // A rebased load reads the same block byte: the range's offset plus its new base.
      for (size_t i = 0; i < k.loads.size(); i++)
         EXPECT_EQ(k.loads[i].first, ozk_push_range_byte_offset(map.push_ranges[0]) + k.bases[i]);
      uint8_t digest[32];
      util_blake3_digest(map.push_ranges, sizeof(map.push_ranges), digest);
      EXPECT_EQ(0, memcmp(digest, map.push_digest, 32));
   }
}

// Constant uniform-buffer reads are pushed after the client block on generations 7.5 and 8,
// never on generation 7; with robust uniform buffers the stage's register mask is pushed too
// and marks the registers that came from descriptor-backed ranges.
TEST_F(PushLayout, UniformBufferRanges)
{
   for (int verx10 : {70, 75, 80}) {
      for (uint32_t robust : {0u, 1u}) {
         SCOPED_TRACE(testing::Message() << verx10 << (robust ? " robust" : ""));
         TearDown();
         SetUp();
         setup(ZORN_SHADER_VERTEX, verx10, true);
         push_load(0, 16);
         ubo_load(0, 0);
         ubo_load(0, 32);
         ubo_load(0, 64);          // block 0: registers 0 to 2, three reads
         ubo_load(3, 32);          // the descriptor buffer: register 1, one read
         ASSERT_TRUE(run(robust));
         EXPECT_EQ("", validate());
         if (verx10 == 70) {
            EXPECT_EQ(0u, map.push_ranges[1].length);
            continue;
         }
         // The client block reaches the vertex stage's mask at 192 when robust.
         const uint32_t client_regs = robust ? 7 : 1;
         EXPECT_EQ(client_regs, map.push_ranges[0].length);
         const ozk_push_range ubo = {10, 0, 0, 0, 3}, desc = {1, OZK_BIND_SET_DESCRIPTOR_BUFFER, 0, 1, 1};
         EXPECT_TRUE(same_range(ubo, map.push_ranges[1]));
         EXPECT_TRUE(same_range(desc, map.push_ranges[2]));
         EXPECT_EQ(robust ? 0x7ull << client_regs : 0ull, prog.range_check_push_regs);
         EXPECT_EQ(robust ? 192u / 4 : 0u, prog.push_range_mask_param);
      }
   }
}

// With the fourth slot reserved, a stage with client constants and three ranges pushes two.
TEST_F(PushLayout, ReservedFourthSlot)
{
   compiler.push_range_slot_reserved = true;
   push_load(0, 4);
   ubo_load(0, 0);
   ubo_load(1, 0);
   ubo_load(2, 0);
   ASSERT_TRUE(run());
   EXPECT_EQ(1u, map.push_ranges[0].length);
   EXPECT_EQ(1u, map.push_ranges[1].length);
   EXPECT_EQ(1u, map.push_ranges[2].length);
   EXPECT_EQ(0u, map.push_ranges[3].length);
   EXPECT_EQ(0u, prog.ubo_ranges[2].length);
}

// Ranges are trimmed to what the registers hold after the client block.
TEST_F(PushLayout, RangesAreTrimmedToTheRegisters)
{
   setup(ZORN_SHADER_VERTEX, 80, false); // vec4: 32 registers
   push_load(0, 128);                    // 4 registers
   for (uint32_t r = 0; r <= 60; r++)
      ubo_load(0, r * 32); // 61 registers, trimmed to 28
   ASSERT_TRUE(run());
   EXPECT_EQ(4u, map.push_ranges[0].length);
   EXPECT_EQ(28u, map.push_ranges[1].length);
}

// The ranges follow the reads: separate runs of one block are separate ranges, ranked by how
// often they are read, and the pushed client constants (now uniform loads) take one of the
// four slots from the ranges.
TEST_F(PushLayout, RangesFollowTheReads)
{
   push_load(0, 4);
   ubo_load(1, 0);
   ubo_load(1, 5 * 32);
   ubo_load(1, 5 * 32);
   ubo_load(1, 5 * 32 + 16);
   ubo_load(2, 2 * 32);
   ubo_load(0, 10 * 32);
   ASSERT_TRUE(run());
   // Block 1, register 5 (three reads) first; then the single reads by higher block first.
   const ozk_push_range first = {11, 0, 0, 5, 1}, second = {12, 0, 0, 2, 1}, third = {11, 0, 0, 0, 1};
   EXPECT_TRUE(same_range(first, map.push_ranges[1]));
   EXPECT_TRUE(same_range(second, map.push_ranges[2]));
   EXPECT_TRUE(same_range(third, map.push_ranges[3]));
   // Block 0 (the fourth candidate) found no slot.
   EXPECT_EQ(0u, prog.ubo_ranges[3].length);
}

} // namespace
