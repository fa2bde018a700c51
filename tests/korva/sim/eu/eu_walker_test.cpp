// A GPGPU_WALKER on the command streamer runs its kernel: state packed with the generated
// packers (STATE_BASE_ADDRESS, MEDIA_VFE_STATE, the interface descriptor and CURBE data in
// dynamic state, the binding table and a RENDER_SURFACE_STATE in surface state), a kernel
// assembled with the encoder at the instruction base, and its buffer read back. A surface state
// that bounds the buffer short of the writes shows as writes that did not happen.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "eu_fixture.h"
#include "korva/genxml/gfx8_pack.h"
#include "korva/sim/korva_sim.h"

namespace {

// The four regions lie 64 KiB apart in one block that starts at STATE. INSTRUCTIONS is the block's
// first region, so the kernel sits at the block's own address.
constexpr uint64_t STATE = 0x100000, INSTRUCTIONS = STATE, DYNAMIC = STATE + 0x10000,
                   SURFACES = STATE + 0x20000, BUFFER = STATE + 0x30000;

using gpu = sim_test_gpu;

template <typename T, typename F> void emit(std::vector<uint32_t> &b, const T &v, F pack, uint32_t n)
{
   // The offset is taken before the resize and the pointer after it, because the resize may move
   // the vector's storage.
   const size_t at = b.size();
   b.resize(at + n);
   pack(nullptr, &b[at], &v);
}

// Each lane of each group writes the CURBE constant + group * 8 + lane at that index.
struct walker_run {
   // The memory, the machine and the walk stay members so that a test can look at the buffer, the
   // recorded draws and the error text after the constructor has run the batch.
   gpu mem;
   korva_sim_cs_machine m;
   korva_sim_cs_walk w;
   bool ok = false;

   // buffer_bytes sets the bound in the surface state, not the memory behind it, which is the
   // whole BUFFER region in either case. It must be at least 1, since the size is encoded minus
   // one.
   explicit walker_run(uint32_t buffer_bytes, bool execute = true) {
      // One zeroed allocation of 0x40000 bytes holds all four regions. The tests read a zero in
      // BUFFER as "no lane wrote here".
      mem.buffers[STATE] = std::vector<uint32_t>(0x40000 / 4, 0);
      // The kernel.
      eu_bench b(80, 8);
      pav_eu_codegen &p = b.p;
      pav_eu_default_exec_size(&p, 3);
      const pav_hw_reg ud10 = pav_retype(pav_vec8_grf(10, 0), PAV_TYPE_UD);
      // The immediate holds one nibble a lane, lowest first, so lanes 0 to 7 get 0 to 7 as words;
      // the next move widens them to dwords.
      pav_eu_emit_mov(&p, pav_retype(pav_vec8_grf(12, 0), PAV_TYPE_UW), pav_imm_v(0x76543210));
      pav_eu_emit_mov(&p, ud10, pav_retype(pav_vec8_grf(12, 0), PAV_TYPE_UW));
      pav_eu_emit_shl(&p, pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UD),
                      pav_scalar(pav_retype(pav_vec1_grf(0, 4), PAV_TYPE_UD)), pav_imm_ud(3)); // group * 8
      // From here ud10 is the index the lane writes at. For group 2, lane 3 it is 19, which gives
      // the value 5019 at byte offset 76.
      pav_eu_emit_add(&p, ud10, ud10, pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UD));
      pav_eu_emit_add(&p, pav_retype(pav_vec8_grf(31, 0), PAV_TYPE_UD), ud10,
                      pav_scalar(pav_retype(pav_vec1_grf(1, 0), PAV_TYPE_UD))); // + the constant
      // The byte offsets go in g30 and the values in g31 because the write below sends the two
      // registers as one payload, addresses first.
      pav_eu_emit_shl(&p, pav_retype(pav_vec8_grf(30, 0), PAV_TYPE_UD), ud10, pav_imm_ud(2));
      pav_eu_emit_untyped_surface_write(&p, pav_retype(pav_vec8_grf(30, 0), PAV_TYPE_UD), pav_imm_ud(0), 2, 1, false);
      b.end_thread();
      pav_eu_compact_program(&p, 0, nullptr);
      // The size is read after the compaction, so the copy covers the program as it stands then.
      memcpy(mem.at(INSTRUCTIONS), p.store, p.next_insn_offset);

      // The interface descriptor and CURBE data in dynamic state.
      gfx8_INTERFACE_DESCRIPTOR_DATA id;
      // Both pointers are offsets from the base addresses set in the batch: the kernel from the
      // instruction base, the binding table from the surface state base.
      id.kernel_start_pointer = 0;
      id.binding_table_pointer = 0;
      id.binding_table_entry_count = 1;
      id.number_of_threads_in_gpgpu_thread_group = 1;
      // One register of constants reaches the thread as g1, whose first dword the kernel adds.
      id.cross_thread_constant_data_read_length = 1;
      gfx8_INTERFACE_DESCRIPTOR_DATA_pack(nullptr, mem.at(DYNAMIC), &id);
      *mem.at(DYNAMIC + 0x100) = 5000;
      // The binding table and the buffer's surface state (RAW, 4 * n bytes).
      *mem.at(SURFACES) = 0x40;
      gfx8_RENDER_SURFACE_STATE ss;
      ss.surface_type = 4;
      ss.surface_format = 0x1ff;
      // The size minus one is split over three fields: 7 bits of width, 14 of height and the rest
      // in depth. For 4096 bytes n is 4095, giving width 127, height 31, depth 0; for 40 bytes it
      // is width 39 and zeros.
      const uint32_t n = buffer_bytes - 1;
      ss.width = n & 0x7f;
      ss.height = n >> 7 & 0x3fff;
      ss.depth = n >> 21;
      ss.surface_base_address = {nullptr, BUFFER};
      gfx8_RENDER_SURFACE_STATE_pack(nullptr, mem.at(SURFACES + 0x40), &ss);

      std::vector<uint32_t> batch;
      // The base addresses come first in the batch, as the loads that follow give their addresses
      // relative to the dynamic state base.
      gfx8_STATE_BASE_ADDRESS sba;
      sba.general_state_base_address_modify_enable = true;
      sba.surface_state_base_address_modify_enable = true;
      sba.surface_state_base_address = {nullptr, SURFACES};
      sba.dynamic_state_base_address_modify_enable = true;
      sba.dynamic_state_base_address = {nullptr, DYNAMIC};
      sba.instruction_base_address_modify_enable = true;
      sba.instruction_base_address = {nullptr, INSTRUCTIONS};
      emit(batch, sba, gfx8_STATE_BASE_ADDRESS_pack, gfx8_STATE_BASE_ADDRESS_length);
      gfx8_MEDIA_VFE_STATE vfe;
      vfe.maximum_number_of_threads = 1;
      vfe.number_of_urb_entries = 2;
      vfe.curbe_allocation_size = 2;
      emit(batch, vfe, gfx8_MEDIA_VFE_STATE_pack, gfx8_MEDIA_VFE_STATE_length);
      // The 32 bytes at dynamic offset 0x100 are the register that starts with 5000.
      gfx8_MEDIA_CURBE_LOAD curbe;
      curbe.curbe_total_data_length = 32;
      curbe.curbe_data_start_address = 0x100;
      emit(batch, curbe, gfx8_MEDIA_CURBE_LOAD_pack, gfx8_MEDIA_CURBE_LOAD_length);
      gfx8_MEDIA_INTERFACE_DESCRIPTOR_LOAD load;
      load.interface_descriptor_total_length = 32;
      load.interface_descriptor_data_start_address = 0;
      emit(batch, load, gfx8_MEDIA_INTERFACE_DESCRIPTOR_LOAD_pack, gfx8_MEDIA_INTERFACE_DESCRIPTOR_LOAD_length);
      // Three groups of one SIMD8 thread with all eight lanes enabled make 24 writes, at indices 0
      // to 23.
      gfx8_GPGPU_WALKER wk;
      wk.simd_size = 0;
      wk.thread_group_id_x_dimension = 3;
      wk.thread_group_id_y_dimension = 1;
      wk.thread_group_id_z_dimension = 1;
      wk.right_execution_mask = 0xff;
      wk.bottom_execution_mask = 0xff;
      emit(batch, wk, gfx8_GPGPU_WALKER_pack, gfx8_GPGPU_WALKER_length);
      batch.push_back(0x05000000);
      mem.buffers[0x1000] = batch;
      m.execute = execute;
      ok = korva_sim_cs_run_batch(80, 0, gpu::read, gpu::write, &mem, &m, 0x1000, &w);
   }
};

TEST(eu_walker, the_kernel_writes_its_buffer_through_the_packed_surface_state)
{
   // 4096 bytes leave room for all 24 dwords, so the zero expected at dword 24 shows that the walk
   // stops after its third group.
   walker_run r(4096);
   ASSERT_TRUE(r.ok) << r.w.error;
   ASSERT_EQ(r.m.draws.size(), 1u);
   EXPECT_TRUE(r.m.draws[0].ran);
   EXPECT_GT(r.m.draws[0].cycles, 0u);
   for (uint32_t i = 0; i < 24; i++)
      EXPECT_EQ(*r.mem.at(BUFFER + 4 * i), 5000 + i) << i;
   EXPECT_EQ(*r.mem.at(BUFFER + 4 * 24), 0u);
}

TEST(eu_walker, a_short_buffer_in_the_surface_state_drops_the_writes_past_it)
{
   // 40 bytes hold ten dwords: all of group 0 and lanes 0 and 1 of group 1. The batch must still
   // succeed, as a write out of bounds is dropped and is no error.
   walker_run r(40);
   ASSERT_TRUE(r.ok) << r.w.error;
   for (uint32_t i = 0; i < 24; i++)
      EXPECT_EQ(*r.mem.at(BUFFER + 4 * i), i < 10 ? 5000 + i : 0u) << i;
}

TEST(eu_walker, with_execute_off_the_walker_is_only_recorded)
{
   // The draw is still listed, with ran false, and the buffer keeps its initial zero.
   walker_run r(4096, false);
   ASSERT_TRUE(r.ok) << r.w.error;
   ASSERT_EQ(r.m.draws.size(), 1u);
   EXPECT_FALSE(r.m.draws[0].ran);
   EXPECT_EQ(*r.mem.at(BUFFER), 0u);
}

TEST(eu_walker, the_scenario_switches_the_execution_units_and_limits_their_cycles)
{
   // A word other than a switch value and a limit of zero cycles are both refused. The last
   // scenario names neither key and loads, so both are optional.
   std::string error;
   EXPECT_TRUE(korva_sim_load_scenario("[device]\ndescription = vmr_gt2\nexecute = off\nexecute_cycles = 1000\n", &error))
      << error;
   EXPECT_FALSE(korva_sim_load_scenario("[device]\ndescription = vmr_gt2\nexecute = sometimes\n", &error));
   EXPECT_FALSE(korva_sim_load_scenario("[device]\ndescription = vmr_gt2\nexecute_cycles = 0\n", &error));
   EXPECT_TRUE(korva_sim_load_scenario("[device]\ndescription = vmr_gt2\n", &error)) << error;
}

} // namespace
