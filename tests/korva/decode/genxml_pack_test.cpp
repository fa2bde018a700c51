// The generated packers against the packet images that the driver's command formats fix, the
// address rules (relocation hook, delta of shared bits, 32- and 48-bit forms), and the check
// that catches values which do not fit their field.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korva/genxml/gfx75_pack.h"
#include "korva/genxml/gfx7_pack.h"
#include "korva/genxml/gfx8_pack.h"

namespace {

// Runs a generated packer over a record and returns the n dwords. The buffer starts out as
// 0xdeadbeef, so a packer that writes too little leaves that value in the result, and one that
// writes too much changes the guard. A null ctx means that there is no relocation hook.
template <typename T, typename F>
std::vector<uint32_t> pack(const T &v, F fn, uint32_t n, const korva_pack_ctx *ctx = nullptr)
{
   std::vector<uint32_t> dw(n + 1, 0xdeadbeef); // one guard dword after the packet
   fn(ctx, dw.data(), &v);
   EXPECT_EQ(dw[n], 0xdeadbeefu) << "packer wrote past its packet";
   dw.resize(n);
   return dw;
}

// One row of the table: make builds and packs the record when the loop calls it, and what names
// the row if the image differs from expected.
struct golden {
   const char *what;
   std::function<std::vector<uint32_t>()> make;
   std::vector<uint32_t> expected;
};

// An address with no buffer behind it, so the offset itself is what gets packed.
korva_pack_addr addr(uint64_t a)
{
   return korva_pack_addr{nullptr, a};
}

TEST(PackGolden, PacketImages)
{
   // A default-constructed record already carries its opcode and length. For packets of two dwords
   // or more the low header byte is the dword count minus 2: 5 dwords give 0x7a000003 and 6 give
   // 0x7a000004.
   const golden rows[] = {
      {"gfx7 PIPE_CONTROL", [] { return pack(gfx7_PIPE_CONTROL{}, gfx7_PIPE_CONTROL_pack, 5); },
       {0x7a000003, 0, 0, 0, 0}},
      {"gfx8 PIPE_CONTROL", [] { return pack(gfx8_PIPE_CONTROL{}, gfx8_PIPE_CONTROL_pack, 6); },
       {0x7a000004, 0, 0, 0, 0, 0}},
      {"gfx75 PIPE_CONTROL CS stall + pixel scoreboard",
       [] {
          // In dword 1 the command streamer stall is bit 20 and the scoreboard stall bit 1, hence
          // 0x00100002.
          gfx75_PIPE_CONTROL v;
          v.command_streamer_stall_enable = true;
          v.stall_at_pixel_scoreboard = true;
          return pack(v, gfx75_PIPE_CONTROL_pack, 5);
       },
       {0x7a000003, 0x00100002, 0, 0, 0}},
      {"gfx7 PIPE_CONTROL depth stall + write immediate",
       [] {
          // 0x6000 is the depth stall at bit 13 plus operation 1 in the two-bit field that starts
          // at bit 14.
          gfx7_PIPE_CONTROL v;
          v.depth_stall_enable = true;
          v.post_sync_operation = 1;
          v.address = addr(0x1000);
          return pack(v, gfx7_PIPE_CONTROL_pack, 5);
       },
       {0x7a000003, 0x6000, 0x1000, 0, 0}},
      {"gfx8 PIPE_CONTROL write immediate above 4 GiB",
       [] {
          // An address above 4 GiB is split with the low dword first: 0x23456780, then 0x1. The
          // 64-bit immediate follows in the same order.
          gfx8_PIPE_CONTROL v;
          v.command_streamer_stall_enable = true;
          v.post_sync_operation = 1;
          v.address = addr(0x123456780ull);
          v.immediate_data = 0x1122334455667788ull;
          return pack(v, gfx8_PIPE_CONTROL_pack, 6);
       },
       {0x7a000004, 0x00104000, 0x23456780, 0x1, 0x55667788, 0x11223344}},
      {"gfx7 MI_LOAD_REGISTER_MEM",
       [] {
          // Generation 7 addresses take one dword, so this packet has 3 dwords against 4 on
          // generation 8.
          gfx7_MI_LOAD_REGISTER_MEM v;
          v.register_address = 0x243c;
          v.memory_address = addr(0x2000);
          return pack(v, gfx7_MI_LOAD_REGISTER_MEM_pack, 3);
       },
       {0x14800001, 0x243c, 0x2000}},
      {"gfx8 MI_LOAD_REGISTER_MEM",
       [] {
          // The address uses all 48 bits: 0xba98765c in the low dword and 0xfedc in the high one,
          // whose upper half stays 0 although bit 47 is set.
          gfx8_MI_LOAD_REGISTER_MEM v;
          v.register_address = 0x2400;
          v.memory_address = addr(0xfedcba98765cull);
          return pack(v, gfx8_MI_LOAD_REGISTER_MEM_pack, 4);
       },
       {0x14800002, 0x2400, 0xba98765c, 0xfedc}},
      {"gfx7 MI_STORE_DATA_IMM",
       [] {
          // Dword 1 stays 0 here and the address sits in dword 2; on generation 8 the address
          // starts in dword 1 and takes two.
          gfx7_MI_STORE_DATA_IMM v;
          v.address = addr(0x40);
          v.immediate_data = 7;
          return pack(v, gfx7_MI_STORE_DATA_IMM_pack, 4);
       },
       {0x10000002, 0, 0x40, 7}},
      {"gfx8 MI_STORE_DATA_IMM Store Qword",
       [] {
          // Store Qword is bit 21 of the header. The length does not follow from it: the record
          // has to ask for the 5-dword form with dword_length 3, as the default is 2.
          gfx8_MI_STORE_DATA_IMM v;
          v.store_qword = true;
          v.dword_length = 3;
          v.address = addr(0x100000040ull);
          v.immediate_data = 0xaaaabbbbccccddddull;
          return pack(v, gfx8_MI_STORE_DATA_IMM_pack, 5);
       },
       {0x10200003, 0x40, 0x1, 0xccccdddd, 0xaaaabbbb}},
      {"gfx8 MI_STORE_DATA_IMM 32-bit keeps to 4 dwords",
       [] {
          // The default length of 2 ends the packet after dword 3. If the packer wrote 0x12345678
          // as well, it would hit the guard dword in pack().
          gfx8_MI_STORE_DATA_IMM v;
          v.address = addr(0x80);
          v.immediate_data = 0x1234567800000009ull; // the high word has no dword to go to
          return pack(v, gfx8_MI_STORE_DATA_IMM_pack, 4);
       },
       {0x10000002, 0x80, 0, 9}},
      {"gfx7 MI_STORE_REGISTER_MEM",
       [] {
          gfx7_MI_STORE_REGISTER_MEM v;
          v.register_address = 0x2440;
          v.memory_address = addr(0x10);
          return pack(v, gfx7_MI_STORE_REGISTER_MEM_pack, 3);
       },
       {0x12000001, 0x2440, 0x10}},
      {"gfx8 MI_STORE_REGISTER_MEM predicated",
       [] {
          // Predication is bit 21, which adds 0x00200000 to the plain header 0x12000002.
          gfx8_MI_STORE_REGISTER_MEM v;
          v.predicate_enable = true;
          v.register_address = 0x2600;
          v.memory_address = addr(0x10);
          return pack(v, gfx8_MI_STORE_REGISTER_MEM_pack, 4);
       },
       {0x12200002, 0x2600, 0x10, 0}},
      {"gfx75 MI_LOAD_REGISTER_REG",
       [] {
          // The source register goes into dword 1 and the destination into dword 2.
          gfx75_MI_LOAD_REGISTER_REG v;
          v.source_register_address = 0x2678;
          v.destination_register_address = 0x2400;
          return pack(v, gfx75_MI_LOAD_REGISTER_REG_pack, 3);
       },
       {0x15000001, 0x2678, 0x2400}},
      {"gfx8 MI_COPY_MEM_MEM",
       [] {
          // The order is the reverse of MI_LOAD_REGISTER_REG: the destination comes first, then
          // the source, each as a two-dword address.
          gfx8_MI_COPY_MEM_MEM v;
          v.destination_memory_address = addr(0x1000);
          v.source_memory_address = addr(0x200002000ull);
          return pack(v, gfx8_MI_COPY_MEM_MEM_pack, 5);
       },
       {0x17000003, 0x1000, 0, 0x2000, 2}},
      {"gfx8 MI_SEMAPHORE_WAIT polling SAD_EQUAL_SDD",
       [] {
          // The 0xc000 in the header is wait mode 1 at bit 15 plus compare operation 4 at bit 12.
          // The data dword comes before the address.
          gfx8_MI_SEMAPHORE_WAIT v;
          v.wait_mode = 1;
          v.compare_operation = 4;
          v.semaphore_data_dword = 1;
          v.semaphore_address = addr(0x3000);
          return pack(v, gfx8_MI_SEMAPHORE_WAIT_pack, 4);
       },
       {0x0e00c002, 1, 0x3000, 0}},
      {"gfx75 MI_PREDICATE LOADINV SET SRCS_EQUAL",
       [] {
          // This packet is a single dword without a length, so its low bits hold fields: 3 << 6 is
          // 0xc0, plus compare operation 2.
          gfx75_MI_PREDICATE v;
          v.load_operation = 3;
          v.compare_operation = 2;
          return pack(v, gfx75_MI_PREDICATE_pack, 1);
       },
       {0x060000c2}},
      {"gfx8 MI_PREDICATE LOADINV OR FALSE",
       [] {
          // Load, combine and compare operation lie from high to low: 3 << 6 | 2 << 3 | 1 is 0xd1.
          gfx8_MI_PREDICATE v;
          v.load_operation = 3;
          v.combine_operation = 2;
          v.compare_operation = 1;
          return pack(v, gfx8_MI_PREDICATE_pack, 1);
       },
       {0x060000d1}},
      {"gfx7 MI_BATCH_BUFFER_START", [] {
          // The address space indicator is bit 8, which gives the 0x100; the length byte is 0 for
          // 2 dwords.
          gfx7_MI_BATCH_BUFFER_START v;
          v.address_space_indicator = 1;
          v.batch_buffer_start_address = addr(0x4000);
          return pack(v, gfx7_MI_BATCH_BUFFER_START_pack, 2);
       },
       {0x18800100, 0x4000}},
      {"gfx8 MI_BATCH_BUFFER_START", [] {
          // The wider address adds a dword, so the length byte goes from 0 to 1 and the high part,
          // 1, lands in dword 2.
          gfx8_MI_BATCH_BUFFER_START v;
          v.address_space_indicator = 1;
          v.batch_buffer_start_address = addr(0x100004000ull);
          return pack(v, gfx8_MI_BATCH_BUFFER_START_pack, 3);
       },
       {0x18800101, 0x4000, 1}},
      {"MI_BATCH_BUFFER_END", [] { return pack(gfx8_MI_BATCH_BUFFER_END{}, gfx8_MI_BATCH_BUFFER_END_pack, 1); },
       {0x05000000}},
      {"gfx7 MI_FLUSH_DW write immediate", [] {
          // The post-sync operation sits in the header here, at bit 14, and gives 0x4000;
          // PIPE_CONTROL keeps its field of that name in dword 1.
          gfx7_MI_FLUSH_DW v;
          v.post_sync_operation = 1;
          return pack(v, gfx7_MI_FLUSH_DW_pack, 4);
       },
       {0x13004002, 0, 0, 0}},
      {"gfx8 MI_FLUSH_DW write immediate", [] {
          gfx8_MI_FLUSH_DW v;
          v.post_sync_operation = 1;
          return pack(v, gfx8_MI_FLUSH_DW_pack, 5);
       },
       {0x13004003, 0, 0, 0, 0}},
      {"gfx7 MI_REPORT_PERF_COUNT", [] { return pack(gfx7_MI_REPORT_PERF_COUNT{}, gfx7_MI_REPORT_PERF_COUNT_pack, 3); },
       {0x14000001, 0, 0}},
      {"gfx8 MI_REPORT_PERF_COUNT", [] { return pack(gfx8_MI_REPORT_PERF_COUNT{}, gfx8_MI_REPORT_PERF_COUNT_pack, 4); },
       {0x14000002, 0, 0, 0}},
      {"gfx8 PIPELINE_SELECT GPGPU", [] {
          gfx8_PIPELINE_SELECT v;
          v.pipeline_selection = 2;
          return pack(v, gfx8_PIPELINE_SELECT_pack, 1);
       },
       {0x69040002}},
      {"gfx8 3DSTATE_CC_STATE_POINTERS", [] { return pack(gfx8_3DSTATE_CC_STATE_POINTERS{}, gfx8_3DSTATE_CC_STATE_POINTERS_pack, 2); },
       {0x780e0000, 0}},
      {"gfx7 GPGPU_WALKER predicated indirect", [] {
          // Length 9, the predicate at bit 8 and the indirect flag at bit 10 make up 0x509. In
          // dword 2 the SIMD size 1 is at bit 30, above the width maximum 3 in the low bits.
          gfx7_GPGPU_WALKER v;
          v.predicate_enable = true;
          v.indirect_parameter_enable = true;
          v.thread_width_counter_maximum = 3;
          v.simd_size = 1;
          v.bottom_execution_mask = 0xffffffff;
          return pack(v, gfx7_GPGPU_WALKER_pack, 11);
       },
       {0x71050509, 0, 0x40000003, 0, 0, 0, 0, 0, 0, 0, 0xffffffff}},
      {"gfx8 GPGPU_WALKER indirect", [] {
          // The 15-dword form has the X dimension in dword 7, Z in dword 12 and the right mask in
          // dword 13. The header's 0x40d is the indirect flag plus length 13.
          gfx8_GPGPU_WALKER v;
          v.indirect_parameter_enable = true;
          v.thread_group_id_x_dimension = 5;
          v.thread_group_id_z_dimension = 7;
          v.right_execution_mask = 0xff;
          return pack(v, gfx8_GPGPU_WALKER_pack, 15);
       },
       {0x7105040d, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 7, 0xff, 0}},
      {"gfx8 3DPRIMITIVE predicated", [] {
          // The predicate is bit 8 above length 5. The vertex count goes into dword 2 and the
          // instance count into dword 4; the fields left at their defaults pack as 0.
          gfx8_3DPRIMITIVE v;
          v.predicate_enable = true;
          v.primitive_topology_type = 0xf;
          v.vertex_count_per_instance = 3;
          v.instance_count = 1;
          return pack(v, gfx8_3DPRIMITIVE_pack, 7);
       },
       {0x7b000105, 0xf, 3, 0, 1, 0, 0}},
      {"gfx75 3DSTATE_INDEX_BUFFER", [] {
          // MOCS 5 at bit 12 and format 2 at bit 8 share the header with the length: 0x5000 +
          // 0x200 + 1. The ending address 0x1ff is packed as given, with no rounding or alignment.
          gfx75_3DSTATE_INDEX_BUFFER v;
          v.mocs = 5;
          v.index_format = 2;
          v.buffer_starting_address = addr(0x100);
          v.buffer_ending_address = addr(0x1ff);
          return pack(v, gfx75_3DSTATE_INDEX_BUFFER_pack, 3);
       },
       {0x780a5201, 0x100, 0x1ff}},
      {"gfx8 3DSTATE_DEPTH_BUFFER null", [] {
          // Surface type 7 at bit 29 and format 1 at bit 18 make 0xe0040000.
          gfx8_3DSTATE_DEPTH_BUFFER v;
          v.surface_type = 7;
          v.surface_format = 1;
          return pack(v, gfx8_3DSTATE_DEPTH_BUFFER_pack, 8);
       },
       {0x78050006, 0xe0040000, 0, 0, 0, 0, 0, 0}},
      {"gfx7 3DSTATE_STENCIL_BUFFER", [] {
          // The pitch is packed as given, 127 as 0x7f, so any adjustment of it is up to the
          // caller. MOCS 3 at bit 25 adds 0x06000000.
          gfx7_3DSTATE_STENCIL_BUFFER v;
          v.surface_pitch = 127;
          v.stencil_buffer_mocs = 3;
          v.surface_base_address = addr(0x8000);
          return pack(v, gfx7_3DSTATE_STENCIL_BUFFER_pack, 3);
       },
       {0x78060001, 0x0600007f, 0x8000}},
      {"gfx75 3DSTATE_STENCIL_BUFFER enabled", [] {
          gfx75_3DSTATE_STENCIL_BUFFER v;
          v.stencil_buffer_enable = true;
          return pack(v, gfx75_3DSTATE_STENCIL_BUFFER_pack, 3);
       },
       {0x78060001, 0x80000000, 0}},
      {"gfx8 3DSTATE_HIER_DEPTH_BUFFER", [] { return pack(gfx8_3DSTATE_HIER_DEPTH_BUFFER{}, gfx8_3DSTATE_HIER_DEPTH_BUFFER_pack, 5); },
       {0x78070003, 0, 0, 0, 0}},
      {"gfx7 3DSTATE_CLEAR_PARAMS", [] {
          gfx7_3DSTATE_CLEAR_PARAMS v;
          v.depth_clear_value = 0xffffff;
          v.depth_clear_value_valid = true;
          return pack(v, gfx7_3DSTATE_CLEAR_PARAMS_pack, 3);
       },
       {0x78040001, 0xffffff, 1}},
      {"gfx75 3DSTATE_DEPTH_STENCIL_STATE_POINTERS", [] {
          // The pointer leaves the low bits of its dword free, and bit 0 carries the change flag:
          // 0x1c0 + 1 is 0x1c1.
          gfx75_3DSTATE_DEPTH_STENCIL_STATE_POINTERS v;
          v.pointer_to_depth_stencil_state = 0x1c0;
          v.depth_stencil_state_change = true;
          return pack(v, gfx75_3DSTATE_DEPTH_STENCIL_STATE_POINTERS_pack, 2);
       },
       {0x78250000, 0x1c1}},
      {"gfx8 3DSTATE_VF_SGVS", [] {
          gfx8_3DSTATE_VF_SGVS v;
          v.vertexid_element_offset = 2;
          return pack(v, gfx8_3DSTATE_VF_SGVS_pack, 2);
       },
       {0x784a0000, 2}},
      {"gfx8 3DSTATE_VF_INSTANCING", [] { return pack(gfx8_3DSTATE_VF_INSTANCING{}, gfx8_3DSTATE_VF_INSTANCING_pack, 3); },
       {0x78490001, 0, 0}},
      {"3DSTATE_VF_STATISTICS", [] {
          gfx7_3DSTATE_VF_STATISTICS v;
          v.statistics_enable = true;
          return pack(v, gfx7_3DSTATE_VF_STATISTICS_pack, 1);
       },
       {0x680b0001}},
      {"gfx8 3DSTATE_SBE fixed", [] {
          // The two force flags are bits 29 and 28. Below them come the attribute count at bit 22,
          // the read length at bit 11 and the read offset at bit 5, which add 0x400000, 0x800 and
          // 0x20.
          gfx8_3DSTATE_SBE v;
          v.force_vertex_urb_entry_read_length = true;
          v.force_vertex_urb_entry_read_offset = true;
          v.number_of_sf_output_attributes = 1;
          v.vertex_urb_entry_read_length = 1;
          v.vertex_urb_entry_read_offset = 1;
          return pack(v, gfx8_3DSTATE_SBE_pack, 4);
       },
       {0x781f0002, 0x30400820, 0, 0}},
      {"gfx7 3DSTATE_SBE fixed", [] {
          // The read offset starts at bit 4 here, one lower than on generation 8. Source
          // attributes lie two to a dword from dword 2 on, so index 3 is the upper half of dword
          // 3: 2 << 16 is 0x20000.
          gfx7_3DSTATE_SBE v;
          v.number_of_sf_output_attributes = 1;
          v.vertex_urb_entry_read_length = 1;
          v.vertex_urb_entry_read_offset = 1;
          v.source_attribute[3] = 2;
          return pack(v, gfx7_3DSTATE_SBE_pack, 14);
       },
       {0x781f000c, 0x00400810, 0, 0x20000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"gfx8 3DSTATE_STREAMOUT", [] {
          // Bits 31 and 30 of dword 1 are the enable and the rendering disable, together
          // 0xc0000000. The read length and the pitch go into dwords 2 and 3.
          gfx8_3DSTATE_STREAMOUT v;
          v.so_function_enable = true;
          v.rendering_disable = true;
          v.stream_0_vertex_read_length = 1;
          v.buffer_0_surface_pitch = 16;
          return pack(v, gfx8_3DSTATE_STREAMOUT_pack, 5);
       },
       {0x781e0003, 0xc0000000, 1, 16, 0}},
      {"gfx7 3DSTATE_SO_BUFFER", [] {
          // MOCS 1 at bit 25 shares dword 1 with the pitch: 0x02000000 + 16.
          gfx7_3DSTATE_SO_BUFFER v;
          v.mocs = 1;
          v.surface_pitch = 16;
          v.surface_base_address = addr(0x1000);
          v.surface_end_address = addr(0x2000);
          return pack(v, gfx7_3DSTATE_SO_BUFFER_pack, 4);
       },
       {0x79180002, 0x02000010, 0x1000, 0x2000}},
      {"3DSTATE_LINE_STIPPLE factor 0", [] {
          // The repeat count is stored in fixed point at the top of dword 2: 1.0 becomes
          // 0x80000000, not the float pattern 0x3f800000.
          gfx75_3DSTATE_LINE_STIPPLE v;
          v.line_stipple_pattern = 0xf0f0;
          v.line_stipple_inverse_repeat_count = 1.0f;
          return pack(v, gfx75_3DSTATE_LINE_STIPPLE_pack, 3);
       },
       {0x79080001, 0xf0f0, 0x80000000}},
      {"gfx8 3DSTATE_SF SMR line width", [] {
          // The width has 7 fraction bits and starts at bit 12, so 1.0 is 128 << 12, or 0x80000.
          gfx8_3DSTATE_SF v;
          v.smr_line_width = 1.0f;
          return pack(v, gfx8_3DSTATE_SF_pack, 4);
       },
       {0x78130002, 0x80000, 0, 0}},
      {"gfx75 3DSTATE_SF line width and cull", [] {
          // 2.0 with 7 fraction bits is 256, placed here at bit 18. Cull mode 3 at bit 29 gives
          // 0x60000000, and multisample mode 3 at bit 8 gives 0x300.
          gfx75_3DSTATE_SF v;
          v.line_width = 2.0f;
          v.cull_mode = 3;
          v.multisample_rasterization_mode = 3;
          return pack(v, gfx75_3DSTATE_SF_pack, 7);
       },
       {0x78130005, 0, 0x60000000 | (256u << 18) | 0x300, 0, 0, 0, 0}},
      {"gfx8 3DSTATE_RASTER", [] {
          // Cull mode 3 at bit 16 is 0x30000; the winding at bit 21 and the API mode at bit 22 add
          // 0x600000.
          gfx8_3DSTATE_RASTER v;
          v.cull_mode = 3;
          v.front_winding = 1;
          v.api_mode = 1;
          return pack(v, gfx8_3DSTATE_RASTER_pack, 5);
       },
       {0x78500003, 0x00630000, 0, 0, 0}},
      {"gfx8 3DSTATE_VF cut index", [] {
          // The enable is bit 8 of the header, while the cut index has dword 1 to itself.
          gfx8_3DSTATE_VF v;
          v.indexed_draw_cut_index_enable = true;
          v.cut_index = 0xffff;
          return pack(v, gfx8_3DSTATE_VF_pack, 2);
       },
       {0x780c0100, 0xffff}},
      {"gfx8 3DSTATE_CLIP viewport XY clip test", [] {
          gfx8_3DSTATE_CLIP v;
          v.viewport_xy_clip_test_enable = true;
          return pack(v, gfx8_3DSTATE_CLIP_pack, 4);
       },
       {0x78120002, 0, 0x10000000, 0}},
      {"gfx8 VERTEX_BUFFER_STATE null buffer 31", [] {
          // This is a state structure and not a command, so dword 0 holds fields in place of a
          // header: index 31 at bit 26 is 0x7c000000, and the modify enable and null flags at bits
          // 14 and 13 add 0x6000.
          gfx8_VERTEX_BUFFER_STATE v;
          v.vertex_buffer_index = 31;
          v.address_modify_enable = true;
          v.null_vertex_buffer = true;
          return pack(v, gfx8_VERTEX_BUFFER_STATE_pack, 4);
       },
       {0x7c006000, 0, 0, 0}},
   };
   // A mismatch is reported under the row's name and the loop goes on, so one run shows all the
   // rows that differ.
   for (const golden &g : rows) {
      const std::vector<uint32_t> got = g.make();
      EXPECT_EQ(got, g.expected) << g.what;
   }
}

// Headers of fixed packets as constants, and the sizes the packet formats give.
TEST(PackGolden, HeaderConstants)
{
   // In the command rows the low header byte is the length minus 2, such as 0x6101000e for 16
   // dwords. RENDER_SURFACE_STATE has no command header, so its rows put 0 on both sides and only
   // their length is checked.
   const struct {
      const char *what;
      uint32_t header, length, want_header, want_length;
   } rows[] = {
      {"gfx7 STATE_BASE_ADDRESS", gfx7_STATE_BASE_ADDRESS_header, gfx7_STATE_BASE_ADDRESS_length, 0x61010008, 10},
      {"gfx8 STATE_BASE_ADDRESS", gfx8_STATE_BASE_ADDRESS_header, gfx8_STATE_BASE_ADDRESS_length, 0x6101000e, 16},
      {"MEDIA_INTERFACE_DESCRIPTOR_LOAD", gfx8_MEDIA_INTERFACE_DESCRIPTOR_LOAD_header, gfx8_MEDIA_INTERFACE_DESCRIPTOR_LOAD_length, 0x70020002, 4},
      {"MEDIA_CURBE_LOAD", gfx7_MEDIA_CURBE_LOAD_header, gfx7_MEDIA_CURBE_LOAD_length, 0x70010002, 4},
      {"MEDIA_STATE_FLUSH", gfx75_MEDIA_STATE_FLUSH_header, gfx75_MEDIA_STATE_FLUSH_length, 0x70040000, 2},
      {"gfx7 MEDIA_VFE_STATE", gfx7_MEDIA_VFE_STATE_header, gfx7_MEDIA_VFE_STATE_length, 0x70000006, 8},
      {"gfx8 MEDIA_VFE_STATE", gfx8_MEDIA_VFE_STATE_header, gfx8_MEDIA_VFE_STATE_length, 0x70000007, 9},
      {"gfx7 3DSTATE_VS", gfx7_3DSTATE_VS_header, gfx7_3DSTATE_VS_length, 0x78100004, 6},
      {"gfx8 3DSTATE_VS", gfx8_3DSTATE_VS_header, gfx8_3DSTATE_VS_length, 0x78100007, 9},
      {"gfx8 3DSTATE_HS", gfx8_3DSTATE_HS_header, gfx8_3DSTATE_HS_length, 0x781b0007, 9},
      {"gfx8 3DSTATE_TE", gfx8_3DSTATE_TE_header, gfx8_3DSTATE_TE_length, 0x781c0002, 4},
      {"gfx8 3DSTATE_DS", gfx8_3DSTATE_DS_header, gfx8_3DSTATE_DS_length, 0x781d0007, 9},
      {"gfx8 3DSTATE_GS", gfx8_3DSTATE_GS_header, gfx8_3DSTATE_GS_length, 0x78110008, 10},
      {"gfx7 3DSTATE_GS", gfx7_3DSTATE_GS_header, gfx7_3DSTATE_GS_length, 0x78110005, 7},
      {"gfx7 3DSTATE_PS", gfx7_3DSTATE_PS_header, gfx7_3DSTATE_PS_length, 0x78200006, 8},
      {"gfx8 3DSTATE_PS", gfx8_3DSTATE_PS_header, gfx8_3DSTATE_PS_length, 0x7820000a, 12},
      {"gfx8 3DSTATE_PS_EXTRA", gfx8_3DSTATE_PS_EXTRA_header, gfx8_3DSTATE_PS_EXTRA_length, 0x784f0000, 2},
      {"gfx75 3DSTATE_WM", gfx75_3DSTATE_WM_header, gfx75_3DSTATE_WM_length, 0x78140001, 3},
      {"gfx8 3DSTATE_WM", gfx8_3DSTATE_WM_header, gfx8_3DSTATE_WM_length, 0x78140000, 2},
      {"gfx7 3DSTATE_CONSTANT_VS", gfx7_3DSTATE_CONSTANT_VS_header, gfx7_3DSTATE_CONSTANT_VS_length, 0x78150005, 7},
      {"gfx8 3DSTATE_CONSTANT_PS", gfx8_3DSTATE_CONSTANT_PS_header, gfx8_3DSTATE_CONSTANT_PS_length, 0x78170009, 11},
      {"gfx7 3DSTATE_DEPTH_BUFFER", gfx7_3DSTATE_DEPTH_BUFFER_header, gfx7_3DSTATE_DEPTH_BUFFER_length, 0x78050005, 7},
      {"gfx7 3DSTATE_HIER_DEPTH_BUFFER", gfx7_3DSTATE_HIER_DEPTH_BUFFER_header, gfx7_3DSTATE_HIER_DEPTH_BUFFER_length, 0x78070001, 3},
      {"gfx8 3DSTATE_STENCIL_BUFFER", gfx8_3DSTATE_STENCIL_BUFFER_header, gfx8_3DSTATE_STENCIL_BUFFER_length, 0x78060003, 5},
      {"gfx8 3DSTATE_CLEAR_PARAMS", gfx8_3DSTATE_CLEAR_PARAMS_header, gfx8_3DSTATE_CLEAR_PARAMS_length, 0x78040001, 3},
      {"3DSTATE_SAMPLE_MASK", gfx8_3DSTATE_SAMPLE_MASK_header, gfx8_3DSTATE_SAMPLE_MASK_length, 0x78180000, 2},
      {"3DSTATE_BINDING_TABLE_POINTERS_VS", gfx7_3DSTATE_BINDING_TABLE_POINTERS_VS_header, 2, 0x78260000, 2},
      {"3DSTATE_BINDING_TABLE_POINTERS_PS", gfx7_3DSTATE_BINDING_TABLE_POINTERS_PS_header, 2, 0x782a0000, 2},
      {"3DSTATE_SAMPLER_STATE_POINTERS_VS", gfx8_3DSTATE_SAMPLER_STATE_POINTERS_VS_header, 2, 0x782b0000, 2},
      {"3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP", gfx8_3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP_header, 2, 0x78210000, 2},
      {"3DSTATE_VIEWPORT_STATE_POINTERS_CC", gfx8_3DSTATE_VIEWPORT_STATE_POINTERS_CC_header, 2, 0x78230000, 2},
      {"3DSTATE_SCISSOR_STATE_POINTERS", gfx8_3DSTATE_SCISSOR_STATE_POINTERS_header, 2, 0x780f0000, 2},
      {"3DSTATE_VERTEX_BUFFERS", gfx8_3DSTATE_VERTEX_BUFFERS_header, gfx8_3DSTATE_VERTEX_BUFFERS_length, 0x78080003, 5},
      {"3DSTATE_VERTEX_ELEMENTS", gfx8_3DSTATE_VERTEX_ELEMENTS_header, gfx8_3DSTATE_VERTEX_ELEMENTS_length, 0x78090001, 3},
      {"MI_LOAD_REGISTER_IMM", gfx8_MI_LOAD_REGISTER_IMM_header, gfx8_MI_LOAD_REGISTER_IMM_length, 0x11000001, 3},
      {"MI_MATH", gfx8_MI_MATH_header, gfx8_MI_MATH_length, 0x0d000000, 2},
      {"gfx8 3DSTATE_BINDING_TABLE_POOL_ALLOC", gfx8_3DSTATE_BINDING_TABLE_POOL_ALLOC_header, gfx8_3DSTATE_BINDING_TABLE_POOL_ALLOC_length, 0x79190002, 4},
      {"gfx75 3DSTATE_BINDING_TABLE_POOL_ALLOC", gfx75_3DSTATE_BINDING_TABLE_POOL_ALLOC_header, gfx75_3DSTATE_BINDING_TABLE_POOL_ALLOC_length, 0x79190001, 3},
      {"gfx8 RENDER_SURFACE_STATE", 0, gfx8_RENDER_SURFACE_STATE_length, 0, 16},
      {"gfx7 RENDER_SURFACE_STATE", 0, gfx7_RENDER_SURFACE_STATE_length, 0, 8},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(r.header, r.want_header) << r.what;
      EXPECT_EQ(r.length, r.want_length) << r.what;
   }
}

TEST(PackGolden, RepeatedEntries)
{
   // MI_LOAD_REGISTER_IMM of two registers: the header names five dwords, two entries follow.
   gfx8_MI_LOAD_REGISTER_IMM h;
   // Two entries of two dwords and the header make 5 dwords, and 5 - 2 is 3. The caller has to set
   // this, because the header's packer is not told how many entries follow.
   h.dword_length = 3;
   std::vector<uint32_t> dw(5, 0xdeadbeef);
   gfx8_MI_LOAD_REGISTER_IMM_pack(nullptr, dw.data(), &h);
   // Each entry is packed straight into its slot: the first at dword 1, the second two dwords
   // further on.
   gfx8_MI_LOAD_REGISTER_IMM_entry e{0x2408, 0};
   gfx8_MI_LOAD_REGISTER_IMM_entry_pack(nullptr, &dw[1], &e);
   e = {0x240c, 0};
   gfx8_MI_LOAD_REGISTER_IMM_entry_pack(nullptr, &dw[3], &e);
   EXPECT_EQ(dw, (std::vector<uint32_t>{0x11000003, 0x2408, 0, 0x240c, 0}));

   // MI_MATH of [LOAD1 SRCA, LOAD0 SRCB, ADD, STORE R2 ACCU].
   gfx75_MI_MATH m;
   // The header and four one-dword instructions make 5 dwords again, so the length is 3.
   m.dword_length = 3;
   dw.assign(5, 0);
   gfx75_MI_MATH_pack(nullptr, dw.data(), &m);
   // Each row holds the opcode, the first operand and the second operand.
   const uint32_t alu[][3] = {{0x481, 0x20, 0}, {0x081, 0x21, 0}, {0x100, 0, 0}, {0x180, 2, 0x31}};
   for (int i = 0; i < 4; i++) {
      gfx75_MI_MATH_entry ins;
      // The initialiser names the fields from the low bits up, so the row is read backwards:
      // second operand at bit 0, first operand at bit 10, opcode at bit 20. The last row gives
      // 0x180 << 20 | 2 << 10 | 0x31 = 0x18000831.
      ins.instruction = gfx75_MI_MATH_ALU_INSTRUCTION{alu[i][2], alu[i][1], alu[i][0]};
      gfx75_MI_MATH_entry_pack(nullptr, &dw[1 + i], &ins);
   }
   EXPECT_EQ(dw, (std::vector<uint32_t>{0x0d000003, 0x48108000, 0x08108400, 0x10000000, 0x18000831}));
}

// State shared between a test and record_reloc. base is the first dword of the packet, from which
// the offsets are measured, and presumed is the GPU address given to a non-null buffer.
struct reloc_log {
   std::vector<std::pair<ptrdiff_t, uint64_t>> seen; // (byte offset of the field, delta)
   const uint32_t *base;
   uint64_t presumed;
};

// Logs the call and returns the whole value for the packer to store, so the delta with the shared
// bits has to be added here. An address without a buffer resolves to its offset plus the delta.
uint64_t record_reloc(void *user, uint32_t *location, korva_pack_addr a, uint64_t delta)
{
   reloc_log *log = static_cast<reloc_log *>(user);
   log->seen.push_back({(const char *)location - (const char *)log->base, delta});
   return a.bo ? log->presumed + a.offset + delta : a.offset + delta;
}

TEST(PackAddress, RelocationHookSeesLocationAndSharedBits)
{
   // Only the address of this variable is used, as a non-null buffer handle.
   int bo = 0;
   std::vector<uint32_t> dw(16, 0xdeadbeef);
   reloc_log log{{}, dw.data(), 0xffff800012340000ull}; // canonical: bit 47 set
   // The context points at log, so assigning a new log further down redirects this same context.
   const korva_pack_ctx ctx{record_reloc, &log};
   gfx8_STATE_BASE_ADDRESS sba;
   // MOCS starts at bit 4 and the modify enable is bit 0, so the expected delta is 0x3c0 + 1 =
   // 0x3c1.
   sba.surface_state_mocs = 0x3c;
   sba.surface_state_base_address_modify_enable = true;
   sba.surface_state_base_address = korva_pack_addr{&bo, 0x1000};
   sba.dynamic_state_buffer_size = 0x40000;
   sba.dynamic_state_buffer_size_modify_enable = true;
   gfx8_STATE_BASE_ADDRESS_pack(&ctx, dw.data(), &sba);
   // Every base goes through the hook, in the order of its dwords; the surface base carries its
   // MOCS and Modify Enable bits in the delta.
   ASSERT_EQ(log.seen.size(), 5u);
   // Entry 0 is a base that this test leaves unset: addresses without a buffer go through the hook
   // too. Byte 16 is dword 4, where 0x12340000 + 0x1000 + 0x3c1 gives 0x123413c1.
   EXPECT_EQ(log.seen[1].first, 16);
   EXPECT_EQ(log.seen[1].second, (0x3cu << 4) | 1u);
   EXPECT_EQ(dw[4], 0x12341000u | (0x3cu << 4) | 1u);
   EXPECT_EQ(dw[5], 0x8000u); // bits 47:32; the canonical bits 63:48 are not written
   // The size starts at bit 12, so 0x40000 becomes 0x40000000, and its modify enable is bit 0.
   EXPECT_EQ(dw[13], 0x40000001u);

   // Generation 7: a 32-bit field; PIPE_CONTROL's address is dword 2 (byte offset 8).
   std::vector<uint32_t> pc(5);
   // Empties the list, measures offsets from pc and presumes an address below 4 GiB, so that the
   // sum 0x20000 + 0x40 fits the 32-bit field.
   log = {{}, pc.data(), 0x20000};
   gfx7_PIPE_CONTROL p;
   p.post_sync_operation = 1;
   p.address = korva_pack_addr{&bo, 0x40};
   gfx7_PIPE_CONTROL_pack(&ctx, pc.data(), &p);
   ASSERT_EQ(log.seen.size(), 1u);
   EXPECT_EQ(log.seen[0].first, 8);
   EXPECT_EQ(pc[2], 0x20040u);

   // Without a hook the address is the offset plus the shared bits.
   gfx7_STATE_BASE_ADDRESS s7;
   // The upper bound shares its dword with its modify enable in bit 0, so 0xfffff000 is stored as
   // 0xfffff001.
   s7.general_state_access_upper_bound = korva_pack_addr{nullptr, 0xfffff000};
   s7.general_state_access_upper_bound_modify_enable = true;
   dw.assign(10, 0);
   gfx7_STATE_BASE_ADDRESS_pack(nullptr, dw.data(), &s7);
   EXPECT_EQ(dw[6], 0xfffff001u);
}

// A check function returns nullptr for a record that fits, and otherwise the name of the field at
// fault. The failing rows break one field each, so the expected name is unambiguous.
TEST(PackCheck, ValuesThatDoNotFitAreNamed)
{
   // The values sit at or just past a limit. Operation 4 needs a third bit. An s4.8 number runs
   // from -16 up to but not including 16, so -16.0 fits and 16.0 does not. 40000 is above 32767,
   // the top of signed 16 bits. A 48-bit address may have its upper bits set only as copies of bit
   // 47, which holds for 0xffff800000000000 and not for 1 << 48. A 6-dword packet has length 4, so
   // 5 is refused.
   const struct {
      const char *what;
      std::function<const char *()> check;
      const char *field;
   } rows[] = {
      {"fits", [] { return gfx8_PIPE_CONTROL_check(&(const gfx8_PIPE_CONTROL &)gfx8_PIPE_CONTROL{}); }, nullptr},
      {"2-bit enum", [] { gfx8_PIPE_CONTROL v; v.post_sync_operation = 4; return gfx8_PIPE_CONTROL_check(&v); },
       "Post Sync Operation"},
      {"misaligned address", [] { gfx8_PIPE_CONTROL v; v.address = addr(0x1002); return gfx8_PIPE_CONTROL_check(&v); },
       "Address"},
      {"32-bit address above 4 GiB", [] { gfx7_PIPE_CONTROL v; v.address = addr(1ull << 32); return gfx7_PIPE_CONTROL_check(&v); },
       "Address"},
      {"48-bit canonical", [] { gfx8_PIPE_CONTROL v; v.address = addr(0xffff800000000000ull); return gfx8_PIPE_CONTROL_check(&v); },
       nullptr},
      {"48-bit not canonical", [] { gfx8_PIPE_CONTROL v; v.address = addr(1ull << 48); return gfx8_PIPE_CONTROL_check(&v); },
       "Address"},
      {"offset with low bits", [] { gfx8_MI_LOAD_REGISTER_IMM_entry e{0x2401, 0}; return gfx8_MI_LOAD_REGISTER_IMM_entry_check(&e); },
       "Register Offset"},
      {"offset too wide", [] { gfx8_MI_LOAD_REGISTER_IMM_entry e{0x800000, 0}; return gfx8_MI_LOAD_REGISTER_IMM_entry_check(&e); },
       "Register Offset"},
      {"s4.8 upper bound", [] { gfx7_SAMPLER_STATE v; v.texture_lod_bias = 16.0f; return gfx7_SAMPLER_STATE_check(&v); },
       "Texture LOD Bias"},
      {"s4.8 lower bound", [] { gfx7_SAMPLER_STATE v; v.texture_lod_bias = -16.0f; return gfx7_SAMPLER_STATE_check(&v); },
       nullptr},
      {"u4.8 negative", [] { gfx8_RENDER_SURFACE_STATE v; v.resource_min_lod = -0.5f; return gfx8_RENDER_SURFACE_STATE_check(&v); },
       "Resource Min LOD"},
      {"u4.8 NaN", [] { gfx8_RENDER_SURFACE_STATE v; v.resource_min_lod = NAN; return gfx8_RENDER_SURFACE_STATE_check(&v); },
       "Resource Min LOD"},
      {"signed 16 bits", [] { gfx8_3DSTATE_DRAWING_RECTANGLE v; v.drawing_rectangle_origin_x = 40000; return gfx8_3DSTATE_DRAWING_RECTANGLE_check(&v); },
       "Drawing Rectangle Origin X"},
      {"length of a fixed packet", [] { gfx8_PIPE_CONTROL v; v.dword_length = 5; return gfx8_PIPE_CONTROL_check(&v); },
       "DWord Length"},
      {"length past the longest form", [] { gfx8_MI_STORE_DATA_IMM v; v.dword_length = 4; return gfx8_MI_STORE_DATA_IMM_check(&v); },
       "DWord Length"},
      {"nested struct", [] {
          gfx8_3DSTATE_VERTEX_BUFFERS_entry e;
          // 4096 is one more than 12 bits can hold. The check goes down into the nested record and
          // reports the inner field's name.
          e.vertex_buffer_state.buffer_pitch = 4096;
          return gfx8_3DSTATE_VERTEX_BUFFERS_entry_check(&e);
       },
       "Buffer Pitch"},
      {"array element", [] {
          gfx7_3DSTATE_CONSTANT_BODY b;
          // Bit 0 of 0x1001 breaks the address's alignment; for an array the reported name
          // includes the index.
          b.buffer[3] = addr(0x1001);
          return gfx7_3DSTATE_CONSTANT_BODY_check(&b);
       },
       "Buffer[3]"},
   };
   for (const auto &r : rows) {
      const char *bad = r.check();
      // A null result is shown as "(fits)", so a bad value that went unnoticed is easy to tell in
      // the failure message.
      if (r.field)
         EXPECT_STREQ(bad ? bad : "(fits)", r.field) << r.what;
      else
         EXPECT_EQ(bad, nullptr) << r.what << ": " << bad;
   }
}

TEST(PackCheck, WrongDWordLengthNeverWritesPastThePacket)
{
   // Whatever DWord Length a record holds, a fixed packet writes its own length and a packet with
   // a longer form writes at most that.
   gfx8_MI_STORE_DATA_IMM v;
   v.dword_length = 200;
   // The check has to refuse 200, as the longest form has length 3. FAIL leaves the test, so the
   // packer below runs only on a record that was refused.
   if (gfx8_MI_STORE_DATA_IMM_check(&v) == nullptr)
      FAIL();
#ifdef NDEBUG
   // Built only with NDEBUG, because the packer asserts on such a record in debug builds, as the
   // death test below shows. Six dwords are the longest form of 5 plus one guard.
   std::vector<uint32_t> dw(6, 0xdeadbeef);
   gfx8_MI_STORE_DATA_IMM_pack(nullptr, dw.data(), &v);
   EXPECT_EQ(dw[5], 0xdeadbeefu);
#endif
}

#ifndef NDEBUG
TEST(PackCheckDeathTest, DebugBuildsAssert)
{
   // The threadsafe style starts the test binary afresh for the child process and does not simply
   // carry on from a fork.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   gfx8_PIPE_CONTROL v;
   // 5 needs three bits and the field has two, so the record cannot pass its check.
   v.post_sync_operation = 5;
   uint32_t dw[6];
   // The pattern is matched against what the child writes to stderr, so the assertion's text has
   // to contain "check".
   EXPECT_DEATH(gfx8_PIPE_CONTROL_pack(nullptr, dw, &v), "check");
}
#endif

TEST(PackUnpack, RecordsComeBack)
{
   gfx8_RENDER_SURFACE_STATE v;
   v.surface_type = 1;
   v.surface_format = 0x1a;
   v.width = 1023;
   v.height = 511;
   // 1.5 is 384 / 256, exact in 8 fraction bits, which lets the unpacked value be compared with
   // plain equality below.
   v.resource_min_lod = 1.5f;
   // Both addresses lie above 4 GiB, so losing a high dword in either direction would show.
   v.surface_base_address = addr(0x7ffff000ull << 4);
   v.auxiliary_surface_base_address = addr(0x123456000ull);
   uint32_t dw[16];
   gfx8_RENDER_SURFACE_STATE_pack(nullptr, dw, &v);
   EXPECT_EQ(dw[7] & 0xfff, 384u); // Resource Min LOD 1.5 in U4.8
   gfx8_RENDER_SURFACE_STATE u;
   gfx8_RENDER_SURFACE_STATE_unpack(dw, &u);
   EXPECT_EQ(u.surface_type, 1u);
   EXPECT_EQ(u.surface_format, 0x1au);
   EXPECT_EQ(u.width, 1023u);
   EXPECT_EQ(u.height, 511u);
   EXPECT_EQ(u.resource_min_lod, 1.5f);
   // Only the offset is compared: the packed image holds a plain address and nothing from which a
   // buffer handle could be recovered.
   EXPECT_EQ(u.surface_base_address.offset, 0x7ffff000ull << 4);
   EXPECT_EQ(u.auxiliary_surface_base_address.offset, 0x123456000ull);
}

} // namespace
