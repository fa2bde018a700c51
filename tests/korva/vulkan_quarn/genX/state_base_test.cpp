// Pipeline selection and STATE_BASE_ADDRESS on every generation: the packets in order with their
// dwords, the filter on the current pipeline, and the batch run on korva-sim.

#include "genx_fixture.h"
#include "korva/qsf/qsf_device.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

namespace {

// Function pointers let one test body call the variant built for the generation it is running on.
struct state_ops {
   void (*select)(ozk_cmdbuf *, uint32_t);
   void (*sba)(ozk_cmdbuf *);
};

// Values other than 70 and 75 get the generation 8 functions.
state_ops state_ops_for(int verx10)
{
   if (verx10 == 70)
      return {gfx7_select_pipeline_mode, gfx7_cmd_buffer_emit_state_base_address};
   if (verx10 == 75)
      return {gfx75_select_pipeline_mode, gfx75_cmd_buffer_emit_state_base_address};
   return {gfx8_select_pipeline_mode, gfx8_cmd_buffer_emit_state_base_address};
}

using StateBase = genx_fixture;

TEST_P(StateBase, PipelineSelectSwitchesOnlyOnChange)
{
   const state_ops so = state_ops_for(verx10);
   // Matches neither pipeline used below, so the first select can't be filtered out.
   cmd->state.current_pipeline = ~0u;
   so.select(cmd, 2);
   EXPECT_EQ(cmd->state.current_pipeline, 2u);
   const char *mark = cmd->batch.next;
   so.select(cmd, 2); // the current pipeline again: nothing, not even flushes
   EXPECT_EQ(cmd->batch.next, mark);
   so.select(cmd, 0);
   const korva_sim_exec_record r = run();
   // The packets of a single switch. The register load belongs to 7.5 alone and is removed for the
   // others.
   std::vector<std::string> one = {"PIPE_CONTROL", "MI_LOAD_REGISTER_MEM", "PIPE_CONTROL", "PIPELINE_SELECT"};
   if (verx10 != 75)
      one.erase(one.begin() + 1);
   std::vector<std::string> want = one;
   // Generation 8 emits this packet on the switch to pipeline 2 but not on the way back to 0, so
   // it goes in once, at the front. The totals are 6 packets on 7, 8 on 7.5 and 7 on 8.
   if (verx10 >= 80)
      want.insert(want.begin(), "3DSTATE_CC_STATE_POINTERS");
   want.insert(want.end(), one.begin(), one.end());
   EXPECT_EQ(names(r), want);
   std::vector<uint32_t> selects, flags;
   for (const korva_sim_cs_packet &p : r.walk.packets) {
      if (strcmp(p.name, "PIPELINE_SELECT") == 0)
         selects.push_back(p.header);
   }
   // The low bits carry the pipeline, and two headers for three calls confirm the filter.
   EXPECT_EQ(selects, (std::vector<uint32_t>{0x69040002, 0x69040000}));
   EXPECT_EQ(cmd->state.pending_pipe_bits, 0u);
}

TEST_P(StateBase, StateBaseAddressPacket)
{
   const state_ops so = state_ops_for(verx10);
   const uint32_t m = qsf_cache_control_for_usage(&device->qsf_dev, 0, false);
   // Cleared first, so that all bits set afterwards can only come from the call.
   cmd->state.descriptors_dirty = 0;
   // Taken before emission to mark the first packet; the dwords are read through it after run().
   const uint32_t *p = (const uint32_t *)cmd->batch.next;
   so.sba(cmd);
   EXPECT_EQ(cmd->state.descriptors_dirty, ~0u);
   // The addresses as the kernel leaves them after relocation.
   const korva_sim_exec_record r = run();
   EXPECT_EQ(names(r), (std::vector<std::string>{"PIPE_CONTROL", "STATE_BASE_ADDRESS", "PIPE_CONTROL"}));
   const uint32_t pc = verx10 >= 80 ? 6 : 5;
   EXPECT_EQ(p[1], 0x101020u) << "DC and render-target flush with a command-streamer stall";
   // Skips the leading PIPE_CONTROL, so s points at STATE_BASE_ADDRESS.
   const uint32_t *s = p + pc;
   if (verx10 >= 80) {
      // The length field holds the dword count minus two: 0xe means 16 dwords here, and 8 means 10
      // on the older generations.
      EXPECT_EQ(s[0], 0x6101000eu);
      EXPECT_EQ(s[1], m << 4 | 1) << "general state";
      EXPECT_EQ(s[2], 0u);
      EXPECT_EQ(s[3], m << 16) << "stateless data port";
      for (uint32_t d : {4u, 6u, 10u})
         EXPECT_EQ(s[d] & 0xfff, m << 4 | 1) << "base at dword " << d;
      EXPECT_EQ(s[8], m << 4 | 1) << "indirect object";
      EXPECT_EQ(s[9], 0u);
      // The expected size depends on whether the device uses relocations.
      const uint32_t heap = device->physical->use_relocations ? 0xfffff001u : 0x40000001u;
      EXPECT_EQ(s[12], 0xfffff001u);
      EXPECT_EQ(s[13], heap);
      EXPECT_EQ(s[14], 0xfffff001u);
      EXPECT_EQ(s[15], heap);
   } else {
      EXPECT_EQ(s[0], 0x61010008u);
      EXPECT_EQ(s[1], m << 8 | m << 4 | 1) << "general state and stateless data port";
      for (uint32_t d : {2u, 3u, 5u})
         EXPECT_EQ(s[d] & 0xfff, m << 8 | 1) << "base at dword " << d;
      EXPECT_EQ(s[4], m << 8 | 1) << "indirect object";
      EXPECT_EQ(s[6], 0xfffff001u);
      EXPECT_EQ(s[7], 0xfffff001u);
      EXPECT_EQ(s[8], 0u);
      EXPECT_EQ(s[9], 0xfffff001u);
   }
   const uint32_t sba = verx10 >= 80 ? 16 : 10;
   // Dword 1 of the PIPE_CONTROL that directly follows the base address packet.
   EXPECT_EQ(s[sba + 1], 0x40cu) << "state, constant and texture invalidation";
}

INSTANTIATE_TEST_SUITE_P(Generations, StateBase, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
