// GPU memory copies drawn through stream output, per generation, as korva-sim executes them: the
// bytes they write (equal to the source, nothing past the end), the points they draw, the state
// the next draw of the command buffer re-emits, and the series of copies in a plain batch.
#include <array>
#include <map>

#include "draw_fixture.h"
#include "korva/vulkan_quarn/genX/genX_gpu_memcpy.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

namespace {

struct memcpy_fns {
   void (*cmd_copy)(ozk_cmdbuf *, ozk_kernel_bo *, uint64_t, ozk_kernel_bo *, uint64_t, uint32_t);
   void (*begin)(ozk_gpu_memcpy_state *, ozk_logical_device *, ozk_batch_cursor *);
   void (*copy)(ozk_gpu_memcpy_state *, ozk_kernel_bo *, uint64_t, ozk_kernel_bo *, uint64_t,
                uint32_t);
   void (*end)(ozk_gpu_memcpy_state *);
};

memcpy_fns memcpy_fns_for(int verx10)
{
#define MEMCPY_FNS(gen)                                                                            \
   memcpy_fns{gen##_cmd_buffer_gpu_memcpy, gen##_gpu_memcpy_begin, gen##_gpu_memcpy_copy,          \
              gen##_gpu_memcpy_end}
   return verx10 == 70 ? MEMCPY_FNS(gfx7) : verx10 == 75 ? MEMCPY_FNS(gfx75) : MEMCPY_FNS(gfx8);
#undef MEMCPY_FNS
}

constexpr uint32_t SENTINEL = 0xcdcdcdcd;
constexpr uint32_t kSizes[] = {4, 8, 12, 24, 64, 4100};
constexpr uint32_t REGION = 8192; // bytes of source and destination per copy

// The block the copy of size bytes moves per point.
uint32_t block_bytes(uint32_t size)
{
   return size % 16 == 0 ? 16 : size % 8 == 0 ? 8 : 4;
}

uint32_t pattern(uint32_t i)
{
   return 0x9e3779b9u * (i + 1);
}

class GpuMemcpy : public draw_fixture {
 public:
   memcpy_fns fns = {};
   ozk_kernel_bo *src = nullptr, *dst = nullptr;

   void SetUp() override
   {
      draw_fixture::SetUp();
      fns = memcpy_fns_for(verx10);
      const uint32_t bytes = REGION * (uint32_t)std::size(kSizes);
      ASSERT_EQ(ozk_device_new_bo(device, "copy source", bytes, OZK_BO_ALLOC_MAPPED, 0, &src), VK_SUCCESS);
      ASSERT_EQ(ozk_device_new_bo(device, "copy destination", bytes, OZK_BO_ALLOC_MAPPED, 0, &dst),
                VK_SUCCESS);
      for (uint32_t i = 0; i < bytes / 4; i++) {
         ((uint32_t *)src->map)[i] = pattern(i);
         ((uint32_t *)dst->map)[i] = SENTINEL;
      }
   }

   void TearDown() override
   {
      korva_sim_wait_idle();
      for (ozk_kernel_bo *bo : {src, dst})
         if (bo)
            ozk_bo_unref(device, bo);
      draw_fixture::TearDown();
   }

   // Copy n's bytes at the start of destination region n, from 64 bytes into source region n.
   static uint64_t dst_offset(uint32_t n) { return (uint64_t)REGION * n; }
   static uint64_t src_offset(uint32_t n) { return (uint64_t)REGION * n + 64; }

   // Region n holds the source's bytes for size bytes and its sentinel after them.
   void expect_copied(uint32_t n, uint32_t size)
   {
      const auto *out = (const uint32_t *)dst->map + dst_offset(n) / 4;
      const auto *in = (const uint32_t *)src->map + src_offset(n) / 4;
      uint32_t wrong = 0, past = 0;
      for (uint32_t i = 0; i < size / 4; i++)
         wrong += out[i] != in[i];
      for (uint32_t i = size / 4; i < REGION / 4; i++)
         past += out[i] != SENTINEL;
      EXPECT_EQ(wrong, 0u) << size << " bytes: dwords unlike the source";
      EXPECT_EQ(past, 0u) << size << " bytes: dwords written past the end";
   }
};

// Copies of every block size inside a command buffer, between two draws of a pipeline with
// dynamic vertex input: each copy is one point per block, and the draw after the copies
// re-emits its pipeline, vertex elements, stream-output buffers (sent disabled: buffer 0 must
// not keep pointing at the last copy's destination) and stream-output control.
TEST_P(GpuMemcpy, CommandBufferCopiesEqualTheirSource)
{
   gp.dynamic_vertex_input = 1;
   vs_prog.inputs_read = 1ull << 15;
   bind();
   draw(3);
   for (uint32_t n = 0; n < std::size(kSizes); n++)
      fns.cmd_copy(cmd, dst, dst_offset(n), src, src_offset(n), kSizes[n]);
   EXPECT_TRUE(cmd->state.gfx_dirty & OZK_GFX_DIRTY_XFB_ENABLE);
   EXPECT_TRUE(vk_dyn_test(cmd->vk.dynamic_state.dirty, DYN_RS_DISCARD_ENABLE));
   draw(3);
   const korva_sim_exec_record r = run();

   ASSERT_EQ(r.draws.size(), 2 + std::size(kSizes));
   for (uint32_t n = 0; n < std::size(kSizes); n++) {
      const korva_sim_cs_draw &d = r.draws[1 + n];
      EXPECT_EQ(d.topology, 1u) << "points";
      EXPECT_EQ(d.vertex_count, kSizes[n] / block_bytes(kSizes[n])) << kSizes[n];
      EXPECT_EQ(d.instance_count, 1u);
      expect_copied(n, kSizes[n]);
   }

   const uint32_t last = (uint32_t)std::size(kSizes) + 1;
   const std::vector<std::string> after = draw_packets(r, last);
   for (const char *name : {"3DSTATE_VERTEX_ELEMENTS", "3DSTATE_VS", "3DSTATE_PS",
                            "3DSTATE_SO_BUFFER", "3DSTATE_STREAMOUT"})
      EXPECT_GE(count_in(after, name), 1u) << name << " re-emitted";
   const korva_sim_cs_draw &d = r.draws[last];
   ASSERT_TRUE(d.gfx->so_buffers.count(0));
   const std::vector<uint32_t> &so0 = d.gfx->so_buffers.at(0);
   if (verx10 >= 80) {
      EXPECT_EQ(so0[1] >> 31, 0u) << "stream-output buffer 0 disabled";
   }
   EXPECT_EQ(so0[2], 0u) << "no address left in stream-output buffer 0";
   EXPECT_EQ(packet(d, "3DSTATE_STREAMOUT")[1] >> 31, 0u) << "the pipeline's stream output: off";
   const std::vector<uint32_t> ve = packet(d, "3DSTATE_VERTEX_ELEMENTS");
   ASSERT_EQ(ve.size(), 3u);
   EXPECT_NE(ve[1] >> 26, 32u) << "the pipeline's element, not the copy's";
}

// A copy of 0 bytes writes nothing and marks nothing.
TEST_P(GpuMemcpy, EmptyCopyRecordsNothing)
{
   bind();
   draw(3);
   const char *next = cmd->batch.next;
   const uint32_t dirty = cmd->state.gfx_dirty;
   const vk_dyn_gfx_bitset dyn = cmd->vk.dynamic_state.dirty;
   fns.cmd_copy(cmd, dst, 0, src, 0, 0);
   EXPECT_EQ(cmd->batch.next, next);
   EXPECT_EQ(cmd->state.gfx_dirty, dirty);
   EXPECT_EQ(memcmp(&dyn, &cmd->vk.dynamic_state.dirty, sizeof(dyn)), 0);
}

// A series of copies in a plain batch, run by korva-sim's command streamer on memory of the
// test's own: begin's fixed state, the copies, and end's padding to a multiple of 8 bytes. On
// generation 8 with fixed addresses, sources more than 4 GiB apart invalidate the vertex-fetch
// cache between the copies.
class GpuMemcpySeries : public GpuMemcpy {
 public:
   static constexpr uint64_t BATCH = 0x100000;
   std::map<uint64_t, std::vector<uint32_t>> memory; // GPU address: dwords there

   static bool read(void *user, uint64_t address, uint32_t *out, uint32_t count)
   {
      auto &mem = static_cast<GpuMemcpySeries *>(user)->memory;
      for (auto &[base, dw] : mem) {
         if (address >= base && address + 4ull * count <= base + 4ull * dw.size()) {
            memcpy(out, dw.data() + (address - base) / 4, 4ull * count);
            return true;
         }
      }
      memset(out, 0, 4ull * count); // what the flushes read elsewhere (the workaround buffer)
      return true;
   }
   static bool write(void *user, uint64_t address, const uint32_t *data, uint32_t count)
   {
      auto &mem = static_cast<GpuMemcpySeries *>(user)->memory;
      for (auto &[base, dw] : mem) {
         if (address >= base && address + 4ull * count <= base + 4ull * dw.size()) {
            memcpy(dw.data() + (address - base) / 4, data, 4ull * count);
            return true;
         }
      }
      return true; // the flushes' post-sync writes land elsewhere
   }

   // Writes the series into a batch of the test's memory and runs it.
   korva_sim_cs_walk run_series(const std::vector<std::array<uint64_t, 3>> &copies,
                                uint32_t *batch_bytes)
   {
      std::vector<uint32_t> &b = memory[BATCH];
      b.assign(16384, 0);
      ozk_reloc_table relocs;
      ozk_reloc_table_init(&relocs);
      ozk_batch_cursor batch = {};
      batch.alloc = &device->vk.alloc;
      batch.start = batch.next = (char *)b.data();
      batch.end = batch.start + 4 * b.size() - OZK_BATCH_JUMP_RESERVE;
      batch.relocations = &relocs;
      ozk_gpu_memcpy_state state;
      fns.begin(&state, device, &batch);
      for (const auto &[to, from, size] : copies)
         fns.copy(&state, nullptr, to, nullptr, from, (uint32_t)size);
      fns.end(&state);
      EXPECT_EQ(batch.status, VK_SUCCESS);
      *batch_bytes = (uint32_t)(batch.next - batch.start);
      ozk_reloc_table_release(&relocs, &device->vk.alloc);
      korva_sim_cs_machine m;
      korva_sim_cs_walk walk;
      EXPECT_TRUE(korva_sim_cs_run_batch(verx10, 0, read, write, this, &m, BATCH, &walk))
         << walk.error;
      return walk;
   }

   static uint32_t count_of(const korva_sim_cs_walk &w, const char *name)
   {
      uint32_t n = 0;
      for (const korva_sim_cs_packet &p : w.packets)
         n += strcmp(p.name, name) == 0;
      return n;
   }
};

TEST_P(GpuMemcpySeries, CopiesEqualTheirSourceAndTheBatchEndsAligned)
{
   constexpr uint64_t SRC = 0x200000, DST = 0x400000;
   std::vector<uint32_t> &in = memory[SRC];
   in.resize(REGION / 4 * std::size(kSizes));
   for (uint32_t i = 0; i < in.size(); i++)
      in[i] = pattern(i);
   memory[DST].assign(in.size(), SENTINEL);
   std::vector<std::array<uint64_t, 3>> copies;
   for (uint32_t n = 0; n < std::size(kSizes); n++)
      copies.push_back({DST + REGION * n, SRC + REGION * n + 64, kSizes[n]});
   uint32_t bytes = 0;
   const korva_sim_cs_walk w = run_series(copies, &bytes);
   EXPECT_EQ(bytes % 8, 0u) << "a multiple of 8 bytes";
   EXPECT_EQ(count_of(w, "3DPRIMITIVE"), std::size(kSizes));
   EXPECT_EQ(count_of(w, "PIPELINE_SELECT"), 1u);
   const std::vector<uint32_t> &out = memory[DST];
   for (uint32_t n = 0; n < std::size(kSizes); n++) {
      uint32_t wrong = 0, past = 0;
      for (uint32_t i = 0; i < REGION / 4; i++) {
         const uint32_t at = REGION / 4 * n + i;
         if (i < kSizes[n] / 4)
            wrong += out[at] != in[at + 16];
         else
            past += out[at] != SENTINEL;
      }
      EXPECT_EQ(wrong, 0u) << kSizes[n] << " bytes";
      EXPECT_EQ(past, 0u) << kSizes[n] << " bytes: written past the end";
   }
}

TEST_P(GpuMemcpySeries, SourcesFarApartInvalidateTheVertexFetchCache)
{
   if (verx10 < 80)
      GTEST_SKIP() << "32-bit addresses";
   constexpr uint64_t LOW = 0x200000, HIGH = 0x180000000ull, DST = 0x400000;
   memory[LOW].assign(64, 1);
   memory[HIGH].assign(64, 2);
   memory[DST].assign(64, SENTINEL);
   uint32_t bytes = 0;
   const korva_sim_cs_walk w =
      run_series({{DST, LOW, 64}, {DST + 64, LOW + 64, 64}, {DST + 128, HIGH, 64}}, &bytes);
   // Flushes: one at end, and one between the copies unless the driver relocates.
   uint32_t invalidations = 0;
   bool after_second = false;
   uint32_t prims = 0;
   for (const korva_sim_cs_packet &p : w.packets) {
      prims += strcmp(p.name, "3DPRIMITIVE") == 0;
      if (strcmp(p.name, "PIPE_CONTROL") == 0 && prims == 2) {
         uint32_t dw[2];
         ASSERT_TRUE(read(this, p.address, dw, 2));
         invalidations += dw[1] >> 4 & 1; // VF Cache Invalidation Enable
         after_second = true;
      }
   }
   if (device->physical->use_relocations) {
      EXPECT_EQ(invalidations, 0u) << "no tracking with relocations";
   } else {
      EXPECT_TRUE(after_second);
      EXPECT_EQ(invalidations, 1u) << "the third copy's source widens the range past 4 GiB";
   }
   EXPECT_EQ(memory[DST][32 + 15], 2u);
   EXPECT_EQ(memory[DST][48], SENTINEL);
}

// A copy's draw rewritten to ask for billions of points, or for instances without a vertex,
// ends at once: the points that do not fit in the stream-output buffer are only counted as
// storage needed, and the copy's own bytes are still the only ones written.
TEST_P(GpuMemcpySeries, DrawsOfBillionsOfPointsEndAndOnlyCountWhatDoesNotFit)
{
   constexpr uint64_t SRC = 0x200000, DST = 0x400000;
   constexpr uint32_t PRIM_STORAGE_NEEDED0 = 0x5240;
   memory[SRC].assign(64, 7);
   memory[DST].assign(64, SENTINEL);
   uint32_t bytes = 0;
   const korva_sim_cs_walk first = run_series({{DST, SRC, 64}}, &bytes);
   uint64_t draw = 0;
   for (const korva_sim_cs_packet &p : first.packets)
      if (strcmp(p.name, "3DPRIMITIVE") == 0)
         draw = p.address;
   ASSERT_NE(draw, 0u);
   struct rewrite {
      uint32_t vertices, instances;
      uint64_t needed;
   };
   for (const rewrite &c : {rewrite{0xffffffffu, 0xffffffffu, 0xffffffffull * 0xffffffffull},
                            rewrite{0, 0xffffffffu, 0}}) {
      memory[DST].assign(64, SENTINEL);
      std::vector<uint32_t> &b = memory[BATCH];
      b[(draw - BATCH) / 4 + 2] = c.vertices;
      b[(draw - BATCH) / 4 + 4] = c.instances;
      korva_sim_cs_machine m;
      korva_sim_cs_walk walk;
      ASSERT_TRUE(korva_sim_cs_run_batch(verx10, 0, read, write, this, &m, BATCH, &walk)) << walk.error;
      const uint64_t needed = (uint64_t)m.regs[PRIM_STORAGE_NEEDED0 + 4] << 32 | m.regs[PRIM_STORAGE_NEEDED0];
      EXPECT_EQ(needed, c.needed) << c.vertices << " points, " << c.instances << " instances";
      EXPECT_EQ(memory[DST][15], c.vertices ? 7u : SENTINEL);
      EXPECT_EQ(memory[DST][16], SENTINEL);
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, GpuMemcpy, ::testing::ValuesIn(genx_cases), genx_case_name);
INSTANTIATE_TEST_SUITE_P(Generations, GpuMemcpySeries, ::testing::ValuesIn(genx_cases),
                         genx_case_name);

} // namespace
