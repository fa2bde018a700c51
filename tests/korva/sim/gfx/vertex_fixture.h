// A 3DPRIMITIVE's vertices on the command streamer of each generation, with the state packed by
// the generated packers: vertex buffers and elements, an index buffer with or without a cut
// index, generation 8's instancing, SGVS and topology, and optionally a vertex shader
// assembled with the back end's encoder, its URB entries and push constants. Tests read the
// VUEs the draw recorded.
#pragma once

#include <functional>
#include <type_traits>
#include <vector>

#include "../eu/eu_fixture.h"
#include "gen_state_types.h"
#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/korva_sim.h"

namespace vertex_test {

constexpr uint64_t STATE = 0x100000, INSTRUCTIONS = STATE, DYNAMIC = STATE + 0x10000, SURFACES = STATE + 0x20000,
                   VERTICES = STATE + 0x30000, INDICES = STATE + 0x38000, BATCH = 0x10000;
constexpr uint32_t STATE_BYTES = 0x38000, PUSH = 0x100; // push constants from the dynamic-state base
constexpr uint32_t LATER_KERNEL = 0x8000;                // the later stages' kernels, before DYNAMIC

using gpu = sim_test_gpu;

struct element {
   uint32_t buffer = 0, format = QSF_FORMAT_R32G32B32A32_FLOAT, offset = 0;
   uint32_t control[4] = {1, 1, 1, 1};
};

struct vertex_buffer {
   uint32_t index = 0, pitch = 16;
   uint32_t offset = 0; // from VERTICES
   uint32_t bytes = 0x1000;
   bool per_instance = false;
   uint32_t step_rate = 0;
   bool null = false;
};

// Stream output of stream 0 into buffer 0 at SO_OUT: its declarations (16 bits each: component
// mask, register index, hole, buffer slot), the buffer's pitch, size and write offset.
constexpr uint64_t SO_OUT = 0x200000;
struct so_setup {
   bool enable = false, discard = false;
   std::vector<uint16_t> decls;
   uint32_t read_offset = 0, pitch = 16, bytes = 0x1000, offset = 0;
};

struct setup {
   std::vector<element> elements = {element{}};
   std::vector<vertex_buffer> buffers = {vertex_buffer{}};
   std::vector<uint8_t> vertex_data; // at VERTICES
   // The index buffer: its format (0 bytes, 1 words, 2 dwords), its bytes and size.
   bool indexed = false;
   uint32_t index_format = 1;
   std::vector<uint8_t> indices;
   uint32_t index_bytes = 0; // 0: as many as `indices` holds
   bool fixed_cut = false;   // the index buffer's Cut Index Enable (generations 7 and 7.5)
   bool cut = false;         // 3DSTATE_VF's cut index (generations 7.5 and 8)
   uint32_t cut_index = 0xffff;
   uint32_t topology = 1, vertex_count = 3, start_vertex = 0, instance_count = 1, start_instance = 0;
   int32_t base_vertex = 0;
   // Generation 8's 3DSTATE_VF_SGVS: the vertex id and instance id into {element, component}.
   bool sgvs_vertex_id = false, sgvs_instance_id = false;
   uint32_t sgvs_vertex_at[2] = {0, 0}, sgvs_instance_at[2] = {0, 1};
   // The vertex shader, SIMD8 (generation 8) or SIMD4x2.
   std::function<void(eu_bench &)> vs;
   std::vector<uint8_t> kernel; // or the kernel's bytes as they are
   bool simd8 = true;
   uint32_t urb_entries = 64, urb_units = 1; // entries of urb_units 64-byte units
   uint32_t grf_start = 0, read_length = 1;  // grf_start 0: right after the header
   std::vector<uint32_t> push;               // whole registers of 3DSTATE_CONSTANT_VS buffer 0
   bool statistics = false;
   so_setup so;
   // State of the later stages packed after the vertex stage's, and the bytes of their kernels
   // at LATER_KERNEL from the instruction base.
   std::function<void(std::vector<uint32_t> &)> later_state;
   std::vector<uint8_t> later_kernel;
};

struct vertex_run {
   int verx10 = 80;
   gpu mem;
   korva_sim_cs_machine m;
   korva_sim_cs_walk w;
   bool ok = false;
   const korva_sim_cs_draw &draw() const { return m.draws.back(); }
};

template <typename T, typename F> void emit(std::vector<uint32_t> &b, const T &v, F pack, uint32_t n)
{
   const size_t at = b.size();
   b.resize(at + n);
   pack(nullptr, &b[at], &v);
}

// The generation's state records, by the names every generation shares.
template <int V> using gen = gfx_state_types<V>;

template <int V> void emit_vertex_state(vertex_run &r, const setup &s, std::vector<uint32_t> &batch)
{
   using G = gen<V>;
   batch.push_back((G::VB_header & ~0xffu) | (4 * (uint32_t)s.buffers.size() - 1));
   for (const vertex_buffer &b : s.buffers) {
      typename G::VB vb;
      vb.vertex_buffer_index = b.index;
      vb.buffer_pitch = b.pitch;
      vb.null_vertex_buffer = b.null;
      vb.buffer_starting_address = {nullptr, VERTICES + b.offset};
      if constexpr (V >= 80) {
         vb.buffer_size = b.bytes;
      } else {
         vb.end_address = {nullptr, VERTICES + b.offset + b.bytes - 1};
         vb.buffer_access_type = b.per_instance;
         vb.instance_data_step_rate = b.step_rate;
      }
      emit(batch, vb, G::VB_pack, 4);
   }
   batch.push_back((G::VE_header & ~0xffu) | (2 * (uint32_t)s.elements.size() - 1));
   for (const element &e : s.elements) {
      typename G::VE ve;
      ve.vertex_buffer_index = e.buffer;
      ve.valid = true;
      ve.source_element_format = e.format;
      ve.source_element_offset = e.offset;
      ve.component_0_control = e.control[0];
      ve.component_1_control = e.control[1];
      ve.component_2_control = e.control[2];
      ve.component_3_control = e.control[3];
      emit(batch, ve, G::VE_pack, 2);
   }
   if constexpr (V >= 80) {
      for (uint32_t i = 0; i < s.elements.size(); i++) {
         gfx8_3DSTATE_VF_INSTANCING vi;
         vi.vertex_element_index = i;
         for (const vertex_buffer &b : s.buffers)
            if (b.index == s.elements[i].buffer && b.per_instance) {
               vi.instancing_enable = true;
               vi.instance_data_step_rate = b.step_rate;
            }
         emit(batch, vi, gfx8_3DSTATE_VF_INSTANCING_pack, gfx8_3DSTATE_VF_INSTANCING_length);
      }
      gfx8_3DSTATE_VF_SGVS sg;
      sg.vertexid_enable = s.sgvs_vertex_id;
      sg.vertexid_element_offset = s.sgvs_vertex_at[0];
      sg.vertexid_component_number = s.sgvs_vertex_at[1];
      sg.instanceid_enable = s.sgvs_instance_id;
      sg.instanceid_element_offset = s.sgvs_instance_at[0];
      sg.instanceid_component_number = s.sgvs_instance_at[1];
      emit(batch, sg, gfx8_3DSTATE_VF_SGVS_pack, gfx8_3DSTATE_VF_SGVS_length);
      gfx8_3DSTATE_VF_TOPOLOGY t;
      t.primitive_topology_type = s.topology;
      emit(batch, t, gfx8_3DSTATE_VF_TOPOLOGY_pack, gfx8_3DSTATE_VF_TOPOLOGY_length);
   }
   if (s.indexed) {
      std::vector<uint8_t> ib = s.indices;
      ib.resize((ib.size() + 3) & ~size_t(3));
      std::vector<uint32_t> words(ib.size() / 4);
      memcpy(words.data(), ib.data(), ib.size());
      r.mem.buffers[INDICES] = words.empty() ? std::vector<uint32_t>(1, 0) : words;
      const uint32_t bytes = s.index_bytes ? s.index_bytes : (uint32_t)s.indices.size();
      typename G::IB x;
      x.index_format = s.index_format;
      x.buffer_starting_address = {nullptr, INDICES};
      if constexpr (V >= 80) {
         x.buffer_size = bytes;
      } else {
         x.buffer_ending_address = {nullptr, INDICES + bytes - 1};
         x.cut_index_enable = s.fixed_cut;
      }
      emit(batch, x, G::IB_pack, G::IB_length);
   }
   if constexpr (V >= 75) {
      typename G::VF vf;
      vf.indexed_draw_cut_index_enable = s.cut;
      vf.cut_index = s.cut_index;
      emit(batch, vf, G::VF_pack, 2);
   }
}

template <int V> void emit_vertex_shader(vertex_run &r, const setup &s, std::vector<uint32_t> &batch)
{
   using G = gen<V>;
   if (s.vs) {
      eu_bench b(V, 8);
      s.vs(b);
      memcpy(r.mem.bytes(INSTRUCTIONS), b.p.store, b.p.next_insn_offset);
   } else {
      memcpy(r.mem.bytes(INSTRUCTIONS), s.kernel.data(), s.kernel.size() < 0x8000 ? s.kernel.size() : 0x8000);
   }
   typename G::URBVS urb;
   urb.vs_number_of_urb_entries = s.urb_entries;
   urb.vs_urb_entry_allocation_size = s.urb_units - 1;
   emit(batch, urb, G::URBVS_pack, 2);
   if (!s.push.empty()) {
      memcpy(r.mem.bytes(DYNAMIC + PUSH), s.push.data(), 4 * s.push.size());
      typename G::CVS c;
      c.constant_body.read_length[0] = (uint32_t)s.push.size() / 8;
      c.constant_body.buffer[0] = {nullptr, PUSH}; // an offset from the dynamic-state base
      emit(batch, c, G::CVS_pack, G::CVS_length);
   }
   typename G::VS vs;
   vs.enable = true;
   vs.statistics_enable = s.statistics;
   vs.kernel_start_pointer = 0;
   const bool simd8 = V >= 80 && s.simd8;
   vs.dispatch_grf_start_register_for_urb_data = s.grf_start ? s.grf_start : simd8 ? 2 : 1;
   vs.vertex_urb_entry_read_length = s.read_length;
   if constexpr (V >= 80)
      vs.simd8_dispatch_enable = simd8;
   emit(batch, vs, G::VS_pack, G::VS_length);
}

template <int V> void emit_stream_output(vertex_run &r, const so_setup &so, std::vector<uint32_t> &batch)
{
   using P = std::conditional_t<V == 70, gfx7_3DSTATE_STREAMOUT,
                                std::conditional_t<V == 75, gfx75_3DSTATE_STREAMOUT, gfx8_3DSTATE_STREAMOUT>>;
   P st;
   st.so_function_enable = true;
   st.rendering_disable = so.discard;
   st.stream_0_vertex_read_offset = so.read_offset;
   st.stream_0_vertex_read_length = 1;
   r.mem.buffers[SO_OUT] = std::vector<uint32_t>(so.bytes / 4 + 16, 0xdeadbeef);
   r.m.regs[0x5280] = so.offset; // SO_WRITE_OFFSET0
   // SO_DECL_LIST by hand: its length follows the entries.
   const uint32_t header = V == 70 ? gfx7_3DSTATE_SO_DECL_LIST_header
                           : V == 75 ? gfx75_3DSTATE_SO_DECL_LIST_header
                                     : gfx8_3DSTATE_SO_DECL_LIST_header;
   const uint32_t n = (uint32_t)so.decls.size();
   std::vector<uint32_t> decl = {(header & ~0x1ffu) | (1 + 2 * n), 1u, n};
   for (uint16_t d : so.decls) {
      decl.push_back(d);
      decl.push_back(0);
   }
   if constexpr (V >= 80) {
      st.buffer_0_surface_pitch = so.pitch;
      emit(batch, st, gfx8_3DSTATE_STREAMOUT_pack, gfx8_3DSTATE_STREAMOUT_length);
      batch.insert(batch.end(), decl.begin(), decl.end());
      gfx8_3DSTATE_SO_BUFFER b;
      b.so_buffer_enable = true;
      b.surface_base_address = {nullptr, SO_OUT};
      b.surface_size = so.bytes / 4 - 1;
      emit(batch, b, gfx8_3DSTATE_SO_BUFFER_pack, gfx8_3DSTATE_SO_BUFFER_length);
   } else {
      using B = std::conditional_t<V == 70, gfx7_3DSTATE_SO_BUFFER, gfx75_3DSTATE_SO_BUFFER>;
      st.so_buffer_enable = 1;
      if constexpr (V == 70)
         emit(batch, st, gfx7_3DSTATE_STREAMOUT_pack, gfx7_3DSTATE_STREAMOUT_length);
      else
         emit(batch, st, gfx75_3DSTATE_STREAMOUT_pack, gfx75_3DSTATE_STREAMOUT_length);
      batch.insert(batch.end(), decl.begin(), decl.end());
      B b;
      b.surface_pitch = so.pitch;
      b.surface_base_address = {nullptr, SO_OUT};
      b.surface_end_address = {nullptr, SO_OUT + so.bytes - 4};
      if constexpr (V == 70)
         emit(batch, b, gfx7_3DSTATE_SO_BUFFER_pack, gfx7_3DSTATE_SO_BUFFER_length);
      else
         emit(batch, b, gfx75_3DSTATE_SO_BUFFER_pack, gfx75_3DSTATE_SO_BUFFER_length);
   }
}

template <int V> void emit_draw(vertex_run &r, const setup &s)
{
   using G = gen<V>;
   r.mem.buffers[STATE] = std::vector<uint32_t>(STATE_BYTES / 4, 0);
   memcpy(r.mem.bytes(VERTICES), s.vertex_data.data(), s.vertex_data.size());
   std::vector<uint32_t> batch;
   typename G::SBA sba;
   sba.surface_state_base_address_modify_enable = true;
   sba.surface_state_base_address = {nullptr, SURFACES};
   sba.dynamic_state_base_address_modify_enable = true;
   sba.dynamic_state_base_address = {nullptr, DYNAMIC};
   sba.instruction_base_address_modify_enable = true;
   sba.instruction_base_address = {nullptr, INSTRUCTIONS};
   emit(batch, sba, G::SBA_pack, G::SBA_length);
   emit_vertex_state<V>(r, s, batch);
   if (s.vs || !s.kernel.empty())
      emit_vertex_shader<V>(r, s, batch);
   typename G::VFS vfs;
   vfs.statistics_enable = s.statistics;
   emit(batch, vfs, G::VFS_pack, 1);
   if (s.so.enable)
      emit_stream_output<V>(r, s.so, batch);
   if (s.later_state) {
      if (!s.later_kernel.empty()) // an empty kernel has no storage to copy from
         memcpy(r.mem.bytes(INSTRUCTIONS + LATER_KERNEL), s.later_kernel.data(),
                s.later_kernel.size() < 0x8000 ? s.later_kernel.size() : 0x8000);
      s.later_state(batch);
   }
   typename G::PRIM prim;
   prim.primitive_topology_type = s.topology;
   prim.vertex_access_type = s.indexed;
   prim.vertex_count_per_instance = s.vertex_count;
   prim.start_vertex_location = s.start_vertex;
   prim.instance_count = s.instance_count;
   prim.start_instance_location = s.start_instance;
   prim.base_vertex_location = s.base_vertex;
   emit(batch, prim, G::PRIM_pack, G::PRIM_length);
   emit(batch, typename G::END{}, G::END_pack, 1);
   r.mem.buffers[BATCH] = batch;
}

// Packs the draw's batch, state and kernels into r's memory.
inline void pack_vertices(vertex_run &r, const setup &s)
{
   switch (r.verx10) {
   case 70: emit_draw<70>(r, s); break;
   case 75: emit_draw<75>(r, s); break;
   default: emit_draw<80>(r, s); break;
   }
}

// Runs the batch packed in r's memory on r's machine; r.ok tells whether it ran to its end.
inline void run_packed(vertex_run &r, uint64_t cycles)
{
   r.m.cycle_limit = cycles;
   const korva_sim_cs_memory_map map = r.mem.map();
   r.ok = korva_sim_cs_run_batch(r.verx10, 0, gpu::read, gpu::write, &r.mem, &r.m, BATCH, &r.w, &map);
}

// Packs and runs the draw.
inline void run_vertices(vertex_run &r, const setup &s, uint64_t cycles = 1u << 20)
{
   pack_vertices(r, s);
   run_packed(r, cycles);
}

// Registers of eight floats and of eight unsigned dwords, for the vertex shaders' kernels.
inline pav_hw_reg grf_f(unsigned nr)
{
   return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_F);
}
inline pav_hw_reg grf_ud(unsigned nr)
{
   return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_UD);
}

// The descriptor of a URB message of mlen registers, with its header.
inline uint32_t urb_desc(int verx10, uint32_t mlen, uint32_t opcode, uint32_t offset, bool swizzle)
{
   const uint32_t common = mlen << 25 | 1u << 19;
   if (verx10 >= 80)
      return common | opcode | offset << 4 | (swizzle ? 1u << 15 : 0);
   return common | opcode | offset << 3 | (swizzle ? 1u << 14 : 0);
}

// A SIMD8 kernel of `rounds` rounds of a multiply and an add on each of the four components of
// the vertex's input slot 0 (g2-g5), written to slot 1 of its entry by a SIMD8 URB write of the
// handles in g1.
inline std::function<void(eu_bench &)> simd8_arithmetic(uint32_t rounds)
{
   return [rounds](eu_bench &b) {
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_mov(&b.p, grf_ud(20), grf_ud(1));
      for (unsigned c = 0; c < 4; c++)
         pav_eu_emit_mov(&b.p, grf_f(21 + c), grf_f(2 + c));
      for (uint32_t k = 0; k < rounds; k++)
         for (unsigned c = 0; c < 4; c++) {
            pav_eu_emit_mul(&b.p, grf_f(21 + c), grf_f(21 + c), pav_imm_f(1.0f + 0.125f * (float)c));
            pav_eu_emit_add(&b.p, grf_f(21 + c), grf_f(21 + c), grf_f(2 + (c + k) % 4));
         }
      pav_eu_emit_send_indirect(&b.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(20),
                                pav_imm_ud(0), urb_desc(80, 5, 7, 1, false), true);
   };
}

// A SIMD8 geometry shader of one point a primitive (a static output count of one): slot 1 of
// each channel's output entry the sum of its first `inputs` input vertices' slot 1 (a triangle's
// three unless given), through `rounds` rounds of a multiply and an add, written by a SIMD8 URB
// write of the output handles in g1.
inline void geometry_points(setup &s, uint32_t rounds, uint32_t inputs = 3)
{
   eu_bench b(80, 8);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_emit_mov(&b.p, grf_ud(40), grf_ud(1));
   // Input vertex v's slot 1 in g(2 + 8v + 4) .. g(2 + 8v + 7): two slots a vertex from g2.
   for (unsigned c = 0; c < 4; c++) {
      if (inputs == 1)
         pav_eu_emit_mov(&b.p, grf_f(41 + c), grf_f(6 + c));
      else
         pav_eu_emit_add(&b.p, grf_f(41 + c), grf_f(6 + c), grf_f(14 + c));
      for (unsigned v = 2; v < inputs; v++)
         pav_eu_emit_add(&b.p, grf_f(41 + c), grf_f(41 + c), grf_f(6 + 8 * v + c));
   }
   for (uint32_t k = 0; k < rounds; k++)
      for (unsigned c = 0; c < 4; c++) {
         pav_eu_emit_mul(&b.p, grf_f(41 + c), grf_f(41 + c), pav_imm_f(0.5f + 0.125f * (float)c));
         pav_eu_emit_add(&b.p, grf_f(41 + c), grf_f(41 + c), grf_f(6 + (c + k) % 4));
      }
   pav_eu_emit_send_indirect(&b.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(40), pav_imm_ud(0),
                             urb_desc(80, 5, 7, 1, false), true);
   const uint8_t *code = (const uint8_t *)b.p.store;
   s.later_kernel.assign(code, code + b.p.next_insn_offset);
   s.later_state = [](std::vector<uint32_t> &batch) {
      using L = gen<80>;
      typename L::URBGS u;
      u.gs_number_of_urb_entries = 8;
      u.gs_urb_entry_allocation_size = 0;
      u.gs_urb_starting_address = 8;
      emit(batch, u, L::URBGS_pack, 2);
      typename L::GS g;
      g.enable = true;
      g.kernel_start_pointer = LATER_KERNEL;
      g.dispatch_mode = 3;
      g.output_vertex_size = 1;
      g.output_topology = 1; // points
      g.vertex_urb_entry_read_length = 1;
      g.dispatch_grf_start_register_for_urb_data = 2;
      g.static_output = true;
      g.static_output_vertex_count = 1;
      emit(batch, g, L::GS_pack, L::GS_length);
   };
}

// Tessellation of patches of `control_points` (generation 8, SIMD8 stages): a hull shader of
// `instances` instances, each reading its first control point's slot 1, running `rounds` rounds
// of a multiply and an add on it, waiting at the patch's barrier and writing the result to slot
// 2 + its instance of the patch entry, with the factors of an isoline patch (`factors`, 2 and 7
// unless given) in the header, an odd patch's density one more with `odd_line` (its patch one
// line more than an even one's); the domain shader writes u times the patch's slot 2 plus v times
// its slot 3 to slot 1 of each point's VUE.
inline void tessellated_isolines(setup &s, uint32_t control_points, uint32_t instances, uint32_t rounds,
                                 const float (&factors)[2] = {2.0f, 7.0f}, bool odd_line = false)
{
   const auto scalar = [](unsigned nr, unsigned dword) {
      return pav_scalar(pav_retype(pav_vec1_grf(nr, 4 * dword), PAV_TYPE_UD));
   };
   eu_bench h(80, 8);
   pav_eu_default_exec_size(&h.p, 3);
   pav_eu_emit_mov(&h.p, grf_ud(40), scalar(1, 0)); // control point 0's handle in every channel
   pav_eu_emit_send_indirect(&h.p, PAV_SFID_URB, grf_ud(41), grf_ud(40), pav_imm_ud(0),
                             urb_desc(80, 1, 8, 1, false) | 4u << 20, false);
   for (uint32_t k = 0; k < rounds; k++)
      for (unsigned c = 0; c < 4; c++) {
         pav_eu_emit_mul(&h.p, grf_f(41 + c), grf_f(41 + c), pav_imm_f(0.75f + 0.125f * (float)c));
         pav_eu_emit_add(&h.p, grf_f(41 + c), grf_f(41 + c), grf_f(41 + (c + k) % 4));
      }
   pav_eu_emit_mov(&h.p, grf_ud(60), pav_imm_ud(0));
   pav_eu_emit_gateway_barrier(&h.p, grf_ud(60));
   pav_eu_emit_wait_notification(&h.p);
   // The patch's handle, the slot offset 2 + instance (g0.2 bits 23:17), then the data.
   pav_eu_emit_mov(&h.p, grf_ud(50), scalar(0, 0));
   pav_eu_emit_shr(&h.p, grf_ud(51), scalar(0, 2), pav_imm_ud(17));
   pav_eu_emit_add(&h.p, grf_ud(51), grf_ud(51), pav_imm_ud(2));
   for (unsigned c = 0; c < 4; c++)
      pav_eu_emit_mov(&h.p, grf_f(52 + c), grf_f(41 + c));
   pav_eu_emit_send_indirect(&h.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(50), pav_imm_ud(0),
                             urb_desc(80, 6, 7, 0, false) | 1u << 17, false);
   // The header's dwords 4-7: dwords 6 and 7 the isoline factors.
   pav_eu_emit_mov(&h.p, grf_ud(52), pav_imm_ud(0));
   pav_eu_emit_mov(&h.p, grf_ud(53), pav_imm_ud(0));
   pav_eu_emit_mov(&h.p, grf_f(54), pav_imm_f(factors[0]));
   if (odd_line) {
      // The primitive id's low bit (g0.1) added to the density.
      pav_eu_emit_and(&h.p, grf_ud(56), scalar(0, 1), pav_imm_ud(1));
      pav_eu_emit_mov(&h.p, grf_f(57), grf_ud(56));
      pav_eu_emit_add(&h.p, grf_f(54), grf_f(54), grf_f(57));
   }
   pav_eu_emit_mov(&h.p, grf_f(55), pav_imm_f(factors[1]));
   pav_eu_emit_mov(&h.p, grf_ud(51), grf_ud(50));
   pav_eu_emit_send_indirect(&h.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(51), pav_imm_ud(0),
                             urb_desc(80, 5, 7, 1, false), true);
   // The domain shader: u in g1, v in g2, the output handles in g4, the patch's slots 2 and 3
   // from g5 (a register a component).
   eu_bench d(80, 8);
   pav_eu_default_exec_size(&d.p, 3);
   pav_eu_emit_mov(&d.p, grf_ud(40), grf_ud(4));
   for (unsigned c = 0; c < 4; c++) {
      pav_eu_emit_mul(&d.p, grf_f(41 + c), grf_f(5 + c), grf_f(1));
      pav_eu_emit_mul(&d.p, grf_f(46), grf_f(9 + c), grf_f(2));
      pav_eu_emit_add(&d.p, grf_f(41 + c), grf_f(41 + c), grf_f(46));
   }
   pav_eu_emit_send_indirect(&d.p, PAV_SFID_URB, pav_retype(pav_null_reg(), PAV_TYPE_UD), grf_ud(40), pav_imm_ud(0),
                             urb_desc(80, 5, 7, 1, false), true);
   const uint32_t ds_kernel = (h.p.next_insn_offset + 63) & ~63u; // from LATER_KERNEL
   s.later_kernel.assign(ds_kernel + d.p.next_insn_offset, 0);
   memcpy(s.later_kernel.data(), h.p.store, h.p.next_insn_offset);
   memcpy(s.later_kernel.data() + ds_kernel, d.p.store, d.p.next_insn_offset);
   s.topology = 0x20 + control_points - 1; // PATCHLIST_n
   s.later_state = [instances, ds_kernel](std::vector<uint32_t> &batch) {
      using L = gen<80>;
      typename L::URBHS uh;
      uh.hs_number_of_urb_entries = 1;
      uh.hs_urb_starting_address = 8;
      emit(batch, uh, L::URBHS_pack, 2);
      typename L::URBDS ud;
      ud.ds_number_of_urb_entries = 8;
      ud.ds_urb_starting_address = 16;
      emit(batch, ud, L::URBDS_pack, 2);
      typename L::HS hs;
      hs.enable = true;
      hs.kernel_start_pointer = LATER_KERNEL;
      hs.instance_count = instances - 1;
      hs.dispatch_grf_start_register_for_urb_data = 5;
      emit(batch, hs, L::HS_pack, L::HS_length);
      typename L::TE te;
      te.te_enable = true;
      te.te_domain = 2;      // isoline
      te.output_topology = 1; // lines
      te.maximum_tessellation_factor_odd = 63.0f;
      te.maximum_tessellation_factor_not_odd = 64.0f;
      emit(batch, te, L::TE_pack, L::TE_length);
      typename L::DS ds;
      ds.enable = true;
      ds.kernel_start_pointer = LATER_KERNEL + ds_kernel;
      ds.dispatch_grf_start_register_for_urb_data = 5;
      ds.patch_urb_entry_read_offset = 1;
      ds.patch_urb_entry_read_length = 1;
      ds.simd8_dispatch_enable = true;
      emit(batch, ds, L::DS_pack, L::DS_length);
   };
}

// The bytes of a list of values, back to back.
template <typename T> std::vector<uint8_t> bytes_of(std::initializer_list<T> values)
{
   std::vector<uint8_t> out(values.size() * sizeof(T));
   memcpy(out.data(), values.begin(), out.size());
   return out;
}

} // namespace vertex_test
