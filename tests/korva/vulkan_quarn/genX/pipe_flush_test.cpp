// Pending pipe-flush bits become PIPE_CONTROLs: the packets of each case on every generation as
// dwords, the bits left pending, the "pc" debug lines, and the batch run on korva-sim.

#include "genx_fixture.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

namespace {

// Entry points under test for one generation. apply writes packets straight into a batch and
// returns the bits still pending, while add and flush work through the pending bits kept in the
// command buffer.
struct flush_ops {
   uint32_t (*apply)(ozk_batch_cursor *, ozk_logical_device *, uint32_t, uint32_t);
   void (*flush)(ozk_cmdbuf *);
   void (*add)(ozk_cmdbuf *, uint32_t, const char *);
};

flush_ops flush_ops_for(int verx10)
{
   if (verx10 == 70)
      return {gfx7_emit_apply_pipe_flushes, gfx7_cmd_buffer_flush_pending_pipe_bits,
              gfx7_add_pending_pipe_bits};
   if (verx10 == 75)
      return {gfx75_emit_apply_pipe_flushes, gfx75_cmd_buffer_flush_pending_pipe_bits,
              gfx75_add_pending_pipe_bits};
   // Any value other than 70 and 75 gets the gfx8 functions.
   return {gfx8_emit_apply_pipe_flushes, gfx8_cmd_buffer_flush_pending_pipe_bits,
           gfx8_add_pending_pipe_bits};
}

// One PIPE_CONTROL as written: its flags dword, and whether it writes to the workaround address.
struct packet {
   uint32_t flags;
   bool workaround;
   bool operator==(const packet &o) const { return flags == o.flags && workaround == o.workaround; }
};

std::ostream &operator<<(std::ostream &os, const packet &p)
{
   return os << std::hex << "{0x" << p.flags << (p.workaround ? ", workaround}" : "}");
}

class PipeFlush : public genx_fixture {
 protected:
   flush_ops fo = {};
   void SetUp() override
   {
      genx_fixture::SetUp();
      fo = flush_ops_for(verx10);
   }

   // The PIPE_CONTROLs between two batch positions (generation 7.5's register load after each
   // flush packet checked on the way).
   std::vector<packet> packets(const char *from, const char *to)
   {
      std::vector<packet> out;
      // PIPE_CONTROL is six dwords on generation 8 and five before it. The header's low bits hold
      // that length minus two, hence the 4 and the 3 checked below.
      const uint32_t n = verx10 >= 80 ? 6 : 5;
      const uint32_t *p = (const uint32_t *)from, *end = (const uint32_t *)to;
      while (p < end) {
         EXPECT_EQ(p[0], verx10 >= 80 ? 0x7a000004u : 0x7a000003u);
         // Bits 14 and 15 select the post-sync operation, and 1 is an immediate write. For
         // 0x104000 the shift gives 0x41, which masks to 1. The value written, in the last two
         // dwords, must be zero.
         const bool post = (p[1] >> 14 & 3) == 1;
         if (post) {
            EXPECT_EQ(p[n - 2], 0u);
            EXPECT_EQ(p[n - 1], 0u);
         }
         out.push_back({p[1], post});
         // The mask collects flush and stall bits: 0x1, 0x2, 0x20, 0x1000, 0x2000 and 0x100000. A
         // pure invalidation such as 0x400 matches none of them, so no register load is expected
         // after it.
         const bool flush = (p[1] & 0x103023) != 0 || post;
         p += n;
         if (verx10 == 75 && flush) {
            EXPECT_EQ(p[0], 0x14800001u);
            EXPECT_EQ(p[1], 0x243cu);
            // Steps over the whole load, its address dword included, so that the loop lands on the
            // next PIPE_CONTROL header.
            p += 3;
         }
      }
      return out;
   }
};

TEST_P(PipeFlush, BitsBecomePipeControls)
{
   const uint32_t eop_flush = 0x104000; // CS stall, post-sync immediate write
   const struct {
      const char *what;
      // These are pending bits, not packet flags, and the two encodings differ in places: 0x4000
      // asks for the HDC flush here but is the post-sync write in a flags dword.
      uint32_t bits, pipeline;
      std::vector<packet> want;
      // The return value of apply. 0x400000 is the end-of-pipe synchronisation still owed after a
      // flush that no invalidation has followed.
      uint32_t left;
      std::vector<packet> want_gfx8; // when generation 8 differs
   } rows[] = {
      {"rt flush", 0x1000, 0, {{0x1000, false}}, 0x400000, {}},
      {"invalidation after a flush", 0x400 | 0x400000, 0, {{eop_flush, true}, {0x400, false}}, 0, {}},
      {"cs stall alone", 0x100000, 0, {{0x100002, false}}, 0, {}},
      {"cs stall with dc flush", 0x100020, 0, {{0x100020, false}}, 0x400000, {}},
      // The HDC flush is in the invalidate mask as well: alone it pays the end-of-pipe
      // synchronisation at once.
      {"hdc flush", 0x4000, 0, {{0x104020, true}}, 0, {}},
      {"depth flush in gpgpu", 0x1, 2, {{0x1, false}}, 0x400000, {{0x100001, false}}},
      {"depth and pixel stalls", 0x2002, 0, {{0x2002, false}}, 0, {}},
      {"post sync follows", 0x2000000, 0, {}, 0, {}},
      {"reserved invalidation", 0x1000000, 0, {{0, false}}, 0, {}},
      {"reserved after a flush", 0x1400000, 0, {{eop_flush, true}, {0, false}}, 0, {}},
      {"pss stall stays", 0x8000, 0, {}, 0x8000, {}},
      {"rt flush ends buffer writes", 0x801000, 0, {{0x1000, false}}, 0x400000, {}},
      {"buffer writes alone", 0x800000, 0, {}, 0x800000, {}},
      {"every invalidation", 0xc1c, 0, {{0xc1c, false}}, 0, {}},
      {"flush and invalidate together", 0x1021 | 0x10, 0, {{0x105021, true}, {0x10, false}}, 0, {}},
   };
   // The rows share one batch that is not reset between them, so each is measured from its own
   // starting position, and run() then executes them all together.
   for (const auto &row : rows) {
      const char *from = cmd->batch.next;
      const uint32_t left = fo.apply(&cmd->batch, device, row.pipeline, row.bits);
      const auto &want = verx10 >= 80 && !row.want_gfx8.empty() ? row.want_gfx8 : row.want;
      EXPECT_EQ(packets(from, cmd->batch.next), want) << row.what;
      EXPECT_EQ(left, row.left) << row.what;
   }
   const korva_sim_exec_record r = run();
   for (const std::string &n : names(r))
      EXPECT_TRUE(n == "PIPE_CONTROL" || n == "MI_LOAD_REGISTER_MEM") << n;
}

TEST_P(PipeFlush, CommandBufferFlushAndAlwaysFlush)
{
   // Nothing pending: nothing written.
   const char *from = cmd->batch.next;
   fo.flush(cmd);
   EXPECT_EQ(cmd->batch.next, from);
   // A flush stays owed until an invalidation pays for it.
   fo.add(cmd, OZK_PIPE_RENDER_TARGET_CACHE_FLUSH, "test");
   fo.flush(cmd);
   EXPECT_EQ(cmd->state.pending_pipe_bits, (uint32_t)OZK_PIPE_NEEDS_END_OF_PIPE_SYNC);
   fo.add(cmd, OZK_PIPE_TEXTURE_CACHE_INVALIDATE, "test");
   fo.flush(cmd);
   EXPECT_EQ(cmd->state.pending_pipe_bits, 0u);
   // from still marks the start of the test, so the list covers both flushes: the first packet
   // comes from the first one, the other two from the second.
   EXPECT_EQ(packets(from, cmd->batch.next),
             (std::vector<packet>{{0x1000, false}, {0x104000, true}, {0x400, false}}));
   // With always_flush_cache every flush writes both packets.
   device->physical->always_flush_cache = true;
   from = cmd->batch.next;
   fo.flush(cmd);
   // The setting belongs to the physical device rather than to the command buffer, so it is
   // switched back before anything else runs.
   device->physical->always_flush_cache = false;
   // Nothing was pending, so both packets come from the setting alone: 0x105021 is the end-of-pipe
   // write 0x104000 plus the flushes 0x1021, and 0xc1c is the set of invalidations from the table
   // above.
   EXPECT_EQ(packets(from, cmd->batch.next), (std::vector<packet>{{0x105021, true}, {0xc1c, false}}));
   run();
}

TEST_P(PipeFlush, DebugLines)
{
   set_debug_flag(KORVA_DEBUG_PC, true);
   testing::internal::CaptureStderr();
   fo.add(cmd, OZK_PIPE_RENDER_TARGET_CACHE_FLUSH | OZK_PIPE_CS_STALL, "before a test");
   fo.flush(cmd);
   fo.add(cmd, OZK_PIPE_POST_SYNC, "post sync only");
   // The first flush left only the end-of-pipe synchronisation owed, and post sync writes no
   // packet by itself, so this call prints no emit line.
   fo.flush(cmd);
   const std::string err = testing::internal::GetCapturedStderr();
   set_debug_flag(KORVA_DEBUG_PC, false);
   // The case name doubles as the function prefix, except for gfx8_relocations, which runs the
   // gfx8 functions.
   const std::string gen = GetParam().name == std::string("gfx8_relocations") ? "gfx8" : GetParam().name;
   EXPECT_EQ(err, "pc: add +rt_flush +cs_stall reason: before a test\n"
                  "pc: emit PC=( +rt_flush +cs_stall ) reason: " + gen + "_emit_apply_pipe_flushes\n"
                  "pc: add reason: post sync only\n");
   run();
}

INSTANTIATE_TEST_SUITE_P(Generations, PipeFlush, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
