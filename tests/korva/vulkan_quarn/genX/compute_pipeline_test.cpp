// The compute pipeline's packed state on every generation: MEDIA_VFE_STATE in the pipeline's
// batch and the interface descriptor, as goldens, from program data chosen per case; and the
// same state on a pipeline made through vkCreateComputePipelines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "genx_fixture.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "pipeline_fixture.h"

namespace {

constexpr uint32_t KERNEL = 0x4000;

struct program_case {
   uint32_t local[3];
   uint32_t compiled; // widths compiled
   uint32_t simd16_offset;
   uint32_t scratch, shared;
   bool barrier;
   uint32_t per_thread_regs, cross_thread_regs;
   uint32_t surfaces, samplers;
};

class ComputePipeline : public genx_fixture {
 protected:
   // A pipeline record around a binary with the case's program data, packed by the generation.
   struct packed {
      std::vector<uint32_t> vfe;
      uint32_t idd[8];
      ozk_reloc_table relocs;
   };

   packed pack(const program_case &c, VkResult expected = VK_SUCCESS)
   {
      pav_compute_program_info prog = {};
      prog.base.stage = OZK_STAGE_CS;
      memcpy(prog.local_size, c.local, sizeof(c.local));
      prog.prog_mask = c.compiled;
      prog.prog_offset[1] = c.simd16_offset;
      prog.base.total_scratch = c.scratch;
      prog.base.total_shared = c.shared;
      prog.uses_barrier = c.barrier;
      prog.per_thread.regs = c.per_thread_regs;
      prog.cross_thread.regs = c.cross_thread_regs;
      ozk_kernel_bin bin = {};
      bin.stage = OZK_STAGE_CS;
      bin.kernel.offset = KERNEL;
      bin.prog_data = &prog.base;
      bin.bind_map.surface_count = c.surfaces;
      bin.bind_map.sampler_count = c.samplers;

      ozk_compute_pipeline cp;
      EXPECT_EQ(ozk_pipeline_base_init(&cp.base, device, OZK_PIPELINE_COMPUTE, 0, nullptr), VK_SUCCESS);
      cp.base.batch.start = cp.base.batch.next = (char *)cp.batch_storage;
      cp.base.batch.end = cp.base.batch.start + sizeof(cp.batch_storage);
      cp.cs = &bin;
      ozk_compute_pipeline_emit(&cp);
      EXPECT_EQ(cp.base.batch.status, expected);
      EXPECT_NE(cp.base.l3_config, nullptr);
      packed out;
      out.vfe.assign((uint32_t *)cp.base.batch.start, (uint32_t *)cp.base.batch.next);
      memcpy(out.idd, cp.interface_descriptor, sizeof(out.idd));
      out.relocs = cp.base.batch_relocs; // read before the arrays go
      relocs_seen = out.relocs.count;
      if (out.relocs.count)
         reloc0 = out.relocs.entries[0];
      ozk_reloc_table_release(&cp.base.batch_relocs, cp.base.batch.alloc);
      memctx_free(cp.base.mem_ctx);
      vk_obj_base_teardown(&cp.base.base);
      return out;
   }

   // Maximum Number of Threads: EUs per subslice x threads per EU x subslices - 1.
   uint32_t max_threads() const
   {
      const korva_device_info *i = device->info;
      return (uint32_t)(i->max_eus_per_subslice * i->num_thread_per_eu * i->subslice_total) - 1;
   }

   // The scratch dword(s) the case's buffer gives with the code in bits 3:0.
   uint64_t scratch_dword(uint32_t per_thread, uint32_t code)
   {
      ozk_kernel_bo *bo = ozk_scratch_pool_get_bo(device, &device->scratch_pool, 5, per_thread);
      EXPECT_NE(bo, nullptr);
      const uint64_t a = ozk_bo_unwrap(bo)->offset + code;
      return verx10 >= 80 ? a : (a & 0xffffffffu);
   }

   uint32_t relocs_seen = 0;
   korva_vexa_relocation_entry reloc0 = {};
};

TEST_P(ComputePipeline, PlainProgramPacksTheGoldenState)
{
   const program_case c = {{8, 1, 1}, 1, 0, 0, 0, false, 1, 1, 1, 0};
   const packed p = pack(c);
   const uint32_t m = max_threads();
   // Q = 1 x 1 + 1 = 2; binding table 1 + 1 entries; one SIMD8 thread.
   if (verx10 >= 80) {
      EXPECT_EQ(p.vfe, (std::vector<uint32_t>{0x70000007, 0, 0, m << 16 | 0x2c0, 0, 2 | 0x20000, 0, 0, 0}));
      const uint32_t idd[8] = {KERNEL, 0, 0, 0, 2, 1 << 16, 1, 1};
      EXPECT_EQ(0, memcmp(p.idd, idd, sizeof(idd)));
   } else {
      EXPECT_EQ(p.vfe, (std::vector<uint32_t>{0x70000006, 0, m << 16 | 0xc4, 0, 2, 0, 0, 0}));
      const uint32_t idd[8] = {KERNEL, 0, 0, 2, 1 << 16, 1, verx10 == 75 ? 1u : 0u, 0};
      EXPECT_EQ(0, memcmp(p.idd, idd, sizeof(idd)));
   }
   EXPECT_EQ(relocs_seen, 0u);
}

TEST_P(ComputePipeline, RichProgramPacksTheGoldenState)
{
   // 32 invocations at SIMD16 (two threads): K at the SIMD16 variant; Q = 1 x 2 + 2 = 4;
   // 5000 bytes of shared memory round to 8 KiB (SLM 2); 3 + 1 binding-table entries;
   // 5 samplers in groups of four (2); 2 KiB of scratch.
   const program_case c = {{32, 1, 1}, 3, 0x240, 2048, 5000, true, 1, 2, 3, 5};
   const packed p = pack(c);
   const uint32_t m = max_threads();
   const uint32_t k = KERNEL + 0x240;
   const uint32_t threads_slm_barrier = 2 | 2 << 16 | 1 << 21;
   if (verx10 >= 80) {
      const uint64_t s = scratch_dword(2048, 1);
      EXPECT_EQ(p.vfe, (std::vector<uint32_t>{0x70000007, (uint32_t)s, (uint32_t)(s >> 32) & 0xffff,
                                              m << 16 | 0x2c0, 0, 4 | 0x20000, 0, 0, 0}));
      const uint32_t idd[8] = {k, 0, 0, 2 << 2, 4, 1 << 16, threads_slm_barrier, 2};
      EXPECT_EQ(0, memcmp(p.idd, idd, sizeof(idd)));
   } else {
      const uint64_t s = scratch_dword(2048, verx10 == 75 ? 0 : 1);
      EXPECT_EQ(p.vfe, (std::vector<uint32_t>{0x70000006, (uint32_t)s, m << 16 | 0xc4, 0, 4, 0, 0, 0}));
      const uint32_t idd[8] = {k, 0, 2 << 2, 4, 1 << 16, threads_slm_barrier, verx10 == 75 ? 2u : 0u, 0};
      EXPECT_EQ(0, memcmp(p.idd, idd, sizeof(idd)));
   }
   // The scratch address is recorded against its buffer with the code as delta (relocation
   // mode), or as a dependency of the pinned buffer.
   if (!device->physical->use_relocations && verx10 >= 80) {
      EXPECT_EQ(relocs_seen, 0u);
   } else {
      ASSERT_EQ(relocs_seen, 1u);
      EXPECT_EQ(reloc0.offset, 4u);
      EXPECT_EQ(reloc0.delta, verx10 == 75 ? 0u : 1u);
   }
}

TEST_P(ComputePipeline, FieldEncodings)
{
   const program_case base = {{8, 1, 1}, 1, 0, 0, 0, false, 1, 0, 1, 0};
   const uint32_t scratch_dw = 1, idd_samplers = verx10 >= 80 ? 3 : 2;
   const uint32_t idd_bt = verx10 >= 80 ? 4 : 3, idd_threads = verx10 >= 80 ? 6 : 5;
   // Per Thread Scratch Space: 1 KiB units - 1 on 7, log2 - 11 on 7.5, log2 - 10 on 8; sizes the
   // hardware cannot give are rounded up to one it can.
   struct scratch_row {
      uint32_t size, gfx7, gfx75, gfx8;
   } scratch_rows[] = {{2048, 1, 0, 1}, {1024, 0, 0, 0}, {512, 0, 0, 0}, {4096, 3, 1, 2},
                       {3000, 2, 1, 2}};
   for (const scratch_row &r : scratch_rows) {
      program_case c = base;
      c.scratch = r.size;
      const uint32_t code = verx10 == 70 ? r.gfx7 : verx10 == 75 ? r.gfx75 : r.gfx8;
      const packed p = pack(c);
      // In relocation mode the code travels as the relocation's delta until submission.
      const bool relocated = device->physical->use_relocations || verx10 < 80;
      EXPECT_EQ(relocated ? reloc0.delta : p.vfe[scratch_dw] & 0xf, code) << r.size;
   }
   // Shared local memory: 0 none, else the power of two in 4 KiB units, at least 1.
   const uint32_t slm_rows[][2] = {{0, 0}, {1, 1}, {4096, 1}, {4097, 2}, {5000, 2}, {65536, 16}};
   for (const auto &r : slm_rows) {
      program_case c = base;
      c.shared = r[0];
      EXPECT_EQ(pack(c).idd[idd_threads] >> 16 & 0x1f, r[1]) << r[0];
   }
   // Binding Table Entry Count = surfaces + 1, at most 31; Sampler Count in groups of four, 4
   // above 16.
   const uint32_t bt_rows[][2] = {{0, 1}, {29, 30}, {30, 31}, {31, 31}, {200, 31}};
   for (const auto &r : bt_rows) {
      program_case c = base;
      c.surfaces = r[0];
      EXPECT_EQ(pack(c).idd[idd_bt] & 0x1f, r[1]) << r[0];
   }
   const uint32_t sampler_rows[][2] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {16, 4}, {17, 4}, {200, 4}};
   for (const auto &r : sampler_rows) {
      program_case c = base;
      c.samplers = r[0];
      EXPECT_EQ(pack(c).idd[idd_samplers] >> 2 & 7, r[1]) << r[0];
   }
   // The CURBE is rounded up to an even number of registers: 3 per-thread registers x 3 threads.
   program_case c = base;
   c.local[0] = 24;
   c.per_thread_regs = 3;
   c.cross_thread_regs = 0;
   EXPECT_EQ(pack(c).vfe[verx10 >= 80 ? 5 : 4] & 0xffff, 10u);
}

// Values past what a field holds fail the pipeline in every build type instead of being
// truncated into other hardware settings.
TEST_P(ComputePipeline, ValuesPastTheirFieldsFailThePipeline)
{
   const program_case base = {{8, 1, 1}, 1, 0, 0, 0, false, 1, 0, 1, 0};
   program_case c = base;
   c.per_thread_regs = 0x10000; // Constant URB Entry Read Length and CURBE Allocation Size
   pack(c, VK_ERROR_UNKNOWN);
   if (verx10 >= 75) {
      c = base;
      c.cross_thread_regs = 0x100; // Cross-Thread Constant Data Read Length
      pack(c, VK_ERROR_UNKNOWN);
   }
}

INSTANTIATE_TEST_SUITE_P(Gen, ComputePipeline, ::testing::ValuesIn(genx_cases), genx_case_name);

// Through the driver's creation: the compiled kernel's packed state.
class ComputePipelineCreate : public pipeline_fixture,
                              public ::testing::WithParamInterface<genx_case> {};

TEST_P(ComputePipelineCreate, CreationPacksTheStateOfTheCompiledKernel)
{
   ASSERT_EQ(make(GetParam().scenario), VK_SUCCESS);
   compute_desc d(module(1));
   VkPipeline p = VK_NULL_HANDLE;
   ASSERT_EQ(compute(&d.info, 1, &p), VK_SUCCESS);
   const ozk_compute_pipeline *cp = compute_of(p);
   const uint32_t *vfe = (const uint32_t *)cp->base.batch.start;
   const int verx10 = GetParam().verx10;
   ASSERT_EQ((uint32_t)(cp->base.batch.next - cp->base.batch.start), verx10 >= 80 ? 36u : 32u);
   EXPECT_EQ(vfe[0], verx10 >= 80 ? 0x70000007u : 0x70000006u);
   EXPECT_EQ(cp->interface_descriptor[0], (uint32_t)cp->cs->kernel.offset);
   // One work-group-count entry in the binding table (+ 1), one SIMD8 thread.
   EXPECT_EQ(cp->interface_descriptor[verx10 >= 80 ? 4 : 3], 2u);
   EXPECT_EQ(cp->interface_descriptor[verx10 >= 80 ? 6 : 5], 1u);
   EXPECT_NE(cp->base.l3_config, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Gen, ComputePipelineCreate, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
