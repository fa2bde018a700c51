// A RECTLIST draw on the command streamer of each generation, with the 3D state packed by the
// generated packers: STATE_BASE_ADDRESS, one vertex buffer of three elements (the vertex
// header, the position, one attribute), the setup, rasteriser and pixel-shader state, a
// binding table whose entry 0 is the render target, blend and scissor state in dynamic state,
// and a pixel shader assembled with the back end's encoder at the instruction base. The
// render target's memory starts as a byte pattern; tests compare it with a reference they
// write themselves, with their own tiled addressing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "../eu/eu_fixture.h"
#include "gen_state_types.h"
#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/gfx/raster.h"
#include "korva/sim/korva_sim.h"

namespace raster_test {

constexpr uint64_t STATE = 0x100000, INSTRUCTIONS = STATE, DYNAMIC = STATE + 0x10000, SURFACES = STATE + 0x20000,
                   TARGET = STATE + 0x40000, BATCH = 0x10000, POINTS = 0x400000;
constexpr uint32_t STATE_BYTES = 0x100000, TARGET_BYTES = 0xc0000;
constexpr uint32_t VERTICES = 0x100, BLEND = 0x400, SCISSOR = 0x500, VIEWPORTS = 0x600, PUSH = 0x800;
constexpr uint32_t VS_KERNEL = 0x8000; // from the instruction base

using gpu = sim_test_gpu;

template <typename T, typename F> void emit(std::vector<uint32_t> &b, const T &v, F pack, uint32_t n)
{
   const size_t at = b.size();
   b.resize(at + n);
   pack(nullptr, &b[at], &v);
}

// The render target.
struct target {
   uint32_t format = QSF_FORMAT_R32G32B32A32_UINT;
   uint32_t bytes_per_texel = 16;
   uint32_t width = 70, height = 45;
   uint32_t tiling = 0; // 0 linear, 2 X, 3 Y
   uint32_t pitch = 0;  // filled by layout() unless set (a pitch shorter than a row overlaps the rows)
   uint32_t rows = 0;
   uint32_t layers = 1;
   uint32_t samples_log2 = 0; // a multisampled target's samples are layers of their own
   uint8_t clear_color = 0; // the surface state's Red to Alpha Clear Color bits, red in bit 0
   void layout() {
      const uint32_t row = width * bytes_per_texel;
      const uint32_t tile_w = tiling == 2 ? 512 : tiling == 3 ? 128 : 64;
      const uint32_t tile_h = tiling == 2 ? 8 : tiling == 3 ? 32 : 1;
      if (!pitch)
         pitch = (row + tile_w - 1) / tile_w * tile_w;
      rows = (height + tile_h - 1) / tile_h * tile_h;
   }
   // Where texel (x, y) of layer 0 lies: linear rows, X tiles of 512 bytes by 8 rows, Y tiles
   // of 128 bytes by 32 rows made of 16-byte columns.
   uint64_t offset(uint32_t x, uint32_t y, uint32_t layer = 0) const {
      y += layer * rows;
      const uint64_t xb = (uint64_t)x * bytes_per_texel;
      if (tiling == 2)
         return (y / 8 * (pitch / 512) + xb / 512) * 4096 + y % 8 * 512 + xb % 512;
      if (tiling == 3)
         return (y / 32 * (pitch / 128) + xb / 128) * 4096 + xb % 128 / 16 * 512 + y % 32 * 16 + xb % 16;
      return (uint64_t)y * pitch + xb;
   }
};

// What the draw sets beyond the target.
struct draw_setup {
   float x0 = 3, y0 = 1, x1 = 60, y1 = 38; // the rectangle's corners
   std::vector<float> attribute = {0, 0, 0, 0};      // attribute 0 at every corner
   std::vector<float> corner_attribute[3];           // or per corner (v0 = (x1, y1), v1 = (x0, y1), v2 = (x0, y0))
   bool constant = true;                             // attribute 0 has constant interpolation
   uint32_t barycentric_modes = 0;
   uint32_t simd = 16; // the one dispatch width enabled
   uint32_t grf_start = 2;
   bool scissor = false;
   uint32_t scissor_rect[4] = {0, 0, 0, 0}; // x min, y min, x max, y max (inclusive)
   uint8_t write_disable = 0;               // bit 0 red .. 3 alpha
   bool blend = false;
   uint8_t blend_src = 1, blend_dst = 17, blend_function = 0; // colour and alpha alike
   uint32_t instances = 1;
   bool fast_clear = false, resolve = false;
   std::vector<uint32_t> push; // push constants (whole registers)
   bool ps = true;              // a pixel shader is dispatched
   bool omask = false;          // its render-target writes carry an oMask register
   uint32_t computed_depth = 0; // Pixel Shader Computed Depth Mode: the writes carry depth
   uint32_t early_depth_stencil = 0; // 3DSTATE_WM's Early Depth/Stencil Control
   bool depth_clear = false;    // 3DSTATE_WM's depth-buffer clear
   float z = 0;                 // every corner's depth
   std::vector<float> corner_z; // or each corner's (v0, v1, v2 as for corner_attribute)
   bool statistics = false;     // every stage's Statistics Enable, and the vertex fetcher's
   bool vertex_shader = false;  // 3DSTATE_VS enabled, with a kernel that only ends its thread
   uint32_t topology = 0xf, vertex_count = 3, draws = 1;
   // Packets (and the state they point at) added before the draw.
   std::function<void(gpu &, std::vector<uint32_t> &)> extra;
   // The run reaches memory through a memory map, as an execbuffer's does (false: every access
   // calls the reader and the writer).
   bool mapped = true;
   uint32_t target_memory = 0; // memory ends this many bytes into the render target (0: past its end)
   // Points drawn instead of the rectangle (x, y, z each, in pixels): a vertex buffer of their own
   // at POINTS of the vertex header (a point width of one pixel) and the position, whose pixels
   // take no attribute (the draw's
   // topology, count and vertex shader are still the fields above).
   std::vector<float> points;
   bool source_depth = false; // the pixel shader takes source depth (after g1, simd / 8 registers)
};

// A pixel shader assembled for the generation at a width.
using shader_fn = std::function<void(eu_bench &, uint32_t simd)>;

// The generation's state records, by the names every generation shares.
template <int V> using gen = gfx_state_types<V>;

struct raster_run {
   int verx10;
   gpu mem;
   korva_sim_cs_machine m;
   korva_sim_cs_walk w;
   bool ok = false;
   target t;

   // The render target's bytes, and the pattern they start as.
   uint8_t *rt() { return mem.bytes(TARGET); }
   static uint8_t pattern(uint64_t i) { return (uint8_t)(i * 7 + 3); }
};

template <int V> void emit_state(raster_run &r, const draw_setup &s, const shader_fn &shader)
{
   using G = gen<V>;
   target &t = r.t;
   gpu &mem = r.mem;
   mem.buffers[STATE] = std::vector<uint32_t>(STATE_BYTES / 4, 0);
   uint8_t *rt = mem.bytes(TARGET);
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      rt[i] = raster_run::pattern(i);

   // The pixel shader.
   {
      eu_bench b(V, s.simd);
      pav_eu_default_exec_size(&b.p, s.simd == 16 ? 4 : 3);
      shader(b, s.simd);
      pav_eu_compact_program(&b.p, 0, nullptr);
      memcpy(mem.bytes(INSTRUCTIONS), b.p.store, b.p.next_insn_offset);
   }

   // Three vertices of 48 bytes: the header (dword 1 unused here), the position, attribute 0.
   const float corners[3][2] = {{s.x1, s.y1}, {s.x0, s.y1}, {s.x0, s.y0}};
   float *vdata = (float *)mem.bytes(DYNAMIC + VERTICES);
   for (int v = 0; v < 3; v++) {
      float *o = vdata + 12 * v;
      o[4] = corners[v][0];
      o[5] = corners[v][1];
      o[6] = s.corner_z.empty() ? s.z : s.corner_z[v];
      o[7] = 1;
      const std::vector<float> &a = s.corner_attribute[v].empty() ? s.attribute : s.corner_attribute[v];
      for (int c = 0; c < 4; c++)
         o[8 + c] = a[c];
   }

   // The render target's surface state, entry 0 of the binding table.
   t.layout();
   *(uint32_t *)mem.bytes(SURFACES) = 0x40;
   typename G::RSS ss;
   ss.surface_type = 1;
   ss.surface_format = t.format;
   ss.width = t.width - 1;
   ss.height = t.height - 1;
   ss.surface_pitch = t.pitch - 1;
   ss.surface_base_address = {nullptr, TARGET};
   ss.surface_vertical_alignment = 1;
   ss.surface_horizontal_alignment = 1;
   ss.red_clear_color = t.clear_color & 1;
   ss.green_clear_color = t.clear_color >> 1 & 1;
   ss.blue_clear_color = t.clear_color >> 2 & 1;
   ss.alpha_clear_color = t.clear_color >> 3 & 1;
   if (t.layers > 1) {
      ss.surface_array = true;
      ss.depth = t.layers - 1;
   }
   ss.number_of_multisamples = t.samples_log2;
   if constexpr (V >= 80) {
      ss.tile_mode = t.tiling;
      ss.surface_qpitch = t.rows / 4;
   } else {
      ss.tiled_surface = t.tiling != 0;
      ss.tile_walk = t.tiling == 3;
      ss.surface_array_spacing = 1; // the layers t.rows apart (t.rows keeps the alignment)
   }
   G::RSS_pack(nullptr, (uint32_t *)mem.bytes(SURFACES + 0x40), &ss);

   // Blend state: generation 8's BLEND_STATE dword, then the entry.
   typename G::BLEND_ENTRY be;
   be.write_disable_red = s.write_disable & 1;
   be.write_disable_green = s.write_disable >> 1 & 1;
   be.write_disable_blue = s.write_disable >> 2 & 1;
   be.write_disable_alpha = s.write_disable >> 3 & 1;
   be.color_buffer_blend_enable = s.blend;
   be.source_blend_factor = be.source_alpha_blend_factor = s.blend_src;
   be.destination_blend_factor = be.destination_alpha_blend_factor = s.blend_dst;
   be.color_blend_function = be.alpha_blend_function = s.blend_function;
   G::BLEND_ENTRY_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + BLEND + (V >= 80 ? 4 : 0)), &be);
   typename G::SCISSOR_RECT sr;
   sr.scissor_rectangle_x_min = s.scissor_rect[0];
   sr.scissor_rectangle_y_min = s.scissor_rect[1];
   sr.scissor_rectangle_x_max = s.scissor_rect[2];
   sr.scissor_rectangle_y_max = s.scissor_rect[3];
   G::SCISSOR_RECT_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + SCISSOR), &sr);
   if (!s.push.empty())
      memcpy(mem.bytes(DYNAMIC + PUSH), s.push.data(), 4 * s.push.size());

   std::vector<uint32_t> batch;
   typename G::SBA sba;
   sba.surface_state_base_address_modify_enable = true;
   sba.surface_state_base_address = {nullptr, SURFACES};
   sba.dynamic_state_base_address_modify_enable = true;
   sba.dynamic_state_base_address = {nullptr, DYNAMIC};
   sba.instruction_base_address_modify_enable = true;
   sba.instruction_base_address = {nullptr, INSTRUCTIONS};
   emit(batch, sba, G::SBA_pack, G::SBA_length);

   // The vertex buffer and its three elements (the points': two).
   const uint32_t point_count = (uint32_t)s.points.size() / 3, elements = point_count ? 2 : 3;
   if (point_count) {
      std::vector<uint32_t> &pv = mem.buffers[POINTS];
      pv.assign(8 * point_count, 0);
      for (uint32_t i = 0; i < point_count; i++) {
         // The header's point width (dword 3), which the setup takes from the vertex: one pixel.
         const float width = 1, at[4] = {s.points[3 * i], s.points[3 * i + 1], s.points[3 * i + 2], 1};
         memcpy(&pv[8 * i + 3], &width, 4);
         memcpy(&pv[8 * i + 4], at, 16);
      }
   }
   const uint32_t pitch = 16 * elements, vb_bytes = point_count ? pitch * point_count : 144;
   const uint64_t vb_at = point_count ? POINTS : DYNAMIC + VERTICES;
   batch.push_back((G::VB_header & ~0xffu) | 3);
   typename G::VB vb;
   vb.buffer_pitch = pitch;
   vb.vertex_buffer_index = 0;
   vb.address_modify_enable = true;
   vb.buffer_starting_address = {nullptr, vb_at};
   if constexpr (V >= 80)
      vb.buffer_size = vb_bytes;
   else
      vb.end_address = {nullptr, vb_at + vb_bytes - 1};
   emit(batch, vb, G::VB_pack, 4);
   batch.push_back((G::VE_header & ~0xffu) | (2 * elements - 1));
   for (uint32_t e = 0; e < elements; e++) {
      typename G::VE ve;
      ve.vertex_buffer_index = 0;
      ve.valid = true;
      ve.source_element_format = QSF_FORMAT_R32G32B32A32_FLOAT;
      ve.source_element_offset = 16 * e;
      ve.component_0_control = ve.component_1_control = ve.component_2_control = ve.component_3_control = 1;
      if (V < 80 && e == 0)
         ve.component_1_control = 6; // the instance id, the render target array index
      emit(batch, ve, G::VE_pack, 2);
   }
   if constexpr (V >= 80) {
      // The instance id into the vertex header's dword 1, the render target array index.
      typename G::SGVS sgvs;
      sgvs.instanceid_enable = true;
      sgvs.instanceid_component_number = 1;
      sgvs.instanceid_element_offset = 0;
      emit(batch, sgvs, gfx8_3DSTATE_VF_SGVS_pack, gfx8_3DSTATE_VF_SGVS_length);
   }

   typename G::SBE sbe;
   sbe.vertex_urb_entry_read_offset = 1;
   sbe.vertex_urb_entry_read_length = 1;
   sbe.number_of_sf_output_attributes = point_count ? 0 : 1;
   sbe.constant_interpolation_enable = s.constant ? 1 : 0;
   emit(batch, sbe, G::SBE_pack, G::SBE_length);

   typename G::WM wm;
   wm.barycentric_interpolation_mode = s.barycentric_modes;
   wm.statistics_enable = s.statistics;
   wm.early_depth_stencil_control = s.early_depth_stencil;
   if constexpr (V < 80) {
      wm.thread_dispatch_enable = s.ps;
      wm.depth_buffer_clear = s.depth_clear;
      wm.pixel_shader_computed_depth_mode = s.computed_depth;
      wm.pixel_shader_uses_source_depth = s.source_depth;
   } else {
      wm.legacy_depth_buffer_clear_enable = s.depth_clear;
   }
   emit(batch, wm, G::WM_pack, G::WM_length);

   typename G::PS ps;
   ps.kernel_start_pointer_0 = 0;
   ps.binding_table_entry_count = 1;
   ps._8_pixel_dispatch_enable = s.simd == 8;
   ps._16_pixel_dispatch_enable = s.simd == 16;
   ps._32_pixel_dispatch_enable = s.simd == 32;
   ps.dispatch_grf_start_register_for_constant_setup_data_0 = s.grf_start;
   ps.push_constant_enable = !s.push.empty();
   if constexpr (V >= 80) {
      ps.render_target_fast_clear_enable = s.fast_clear;
      ps.render_target_resolve_enable = s.resolve;
   } else {
      ps.attribute_enable = true;
      ps.omask_present_to_render_target = s.omask;
   }
   emit(batch, ps, G::PS_pack, G::PS_length);
   if constexpr (V < 80) {
      // Bits 8 and 6 of dword 4: fast clear and resolve.
      batch[batch.size() - G::PS_length + 4] |= (s.fast_clear ? 1u << 8 : 0) | (s.resolve ? 1u << 6 : 0);
   }
   if constexpr (V >= 80) {
      typename G::EXTRA extra;
      extra.pixel_shader_valid = s.ps;
      extra.attribute_enable = true;
      extra.omask_present_to_render_target = s.omask;
      extra.pixel_shader_computed_depth_mode = s.computed_depth;
      extra.pixel_shader_uses_source_depth = s.source_depth;
      emit(batch, extra, gfx8_3DSTATE_PS_EXTRA_pack, gfx8_3DSTATE_PS_EXTRA_length);
      typename G::RASTER raster;
      raster.scissor_rectangle_enable = s.scissor;
      emit(batch, raster, gfx8_3DSTATE_RASTER_pack, gfx8_3DSTATE_RASTER_length);
   } else {
      typename G::SF sf;
      sf.scissor_rectangle_enable = s.scissor;
      emit(batch, sf, G::SF_pack, G::SF_length);
   }
   if (!s.push.empty()) {
      // Buffer 0: the push constants in dynamic state, at an offset from its base (INSTPM keeps
      // its Constant Buffer Address Offset Disable clear).
      const size_t at = batch.size();
      batch.resize(at + G::CPS_length, 0);
      batch[at] = G::CPS_header;
      batch[at + 1] = (uint32_t)(s.push.size() / 8);
      batch[at + 3] = PUSH;
   }
   typename G::CLIP clip;
   clip.maximum_vp_index = 0;
   clip.statistics_enable = s.statistics;
   emit(batch, clip, G::CLIP_pack, G::CLIP_length);
   typename G::BTP btp;
   btp.pointer_to_ps_binding_table = 0;
   emit(batch, btp, G::BTP_pack, G::BTP_length);
   typename G::BSP bsp;
   bsp.blend_state_pointer = BLEND;
   if constexpr (V >= 80)
      bsp.blend_state_pointer_valid = true;
   emit(batch, bsp, G::BSP_pack, G::BSP_length);
   typename G::SSP ssp;
   ssp.scissor_rect_pointer = SCISSOR;
   emit(batch, ssp, G::SSP_pack, G::SSP_length);
   typename G::DR dr;
   dr.clipped_drawing_rectangle_x_max = 16383;
   dr.clipped_drawing_rectangle_y_max = 16383;
   emit(batch, dr, G::DR_pack, G::DR_length);

   typename G::VFS vfs;
   vfs.statistics_enable = s.statistics;
   emit(batch, vfs, G::VFS_pack, 1);
   if (s.vertex_shader) {
      // Its kernel ends the thread and leaves each vertex's entry as the fetcher wrote it.
      eu_bench b(V, 8);
      b.end_thread();
      memcpy(mem.bytes(INSTRUCTIONS + VS_KERNEL), b.p.store, b.p.next_insn_offset);
      typename G::URBVS urb;
      urb.vs_number_of_urb_entries = 64;
      urb.vs_urb_entry_allocation_size = 0;
      emit(batch, urb, G::URBVS_pack, 2);
      typename G::VS vs;
      vs.enable = true;
      vs.statistics_enable = s.statistics;
      vs.kernel_start_pointer = VS_KERNEL;
      vs.dispatch_grf_start_register_for_urb_data = V >= 80 ? 2 : 1;
      vs.vertex_urb_entry_read_length = 1;
      if constexpr (V >= 80)
         vs.simd8_dispatch_enable = true;
      emit(batch, vs, G::VS_pack, G::VS_length);
   }
   if (s.extra)
      s.extra(mem, batch);
   typename G::PRIM prim;
   prim.primitive_topology_type = s.topology;
   prim.vertex_count_per_instance = s.vertex_count;
   prim.instance_count = s.instances;
   for (uint32_t i = 0; i < s.draws; i++)
      emit(batch, prim, G::PRIM_pack, G::PRIM_length);
   emit(batch, typename G::END{}, G::END_pack, 1);
   mem.buffers[BATCH] = batch;
}

// With KSIM_RASTER_SEEDS naming a folder, the draw is also written there as an input of the
// draw fuzzer (raster_fuzz_draw.cpp), which is how its corpus was made.
inline void dump_seed(raster_run &r, const char *name)
{
   const char *dir = getenv("KSIM_RASTER_SEEDS");
   if (!dir)
      return;
   std::vector<uint8_t> out;
   out.push_back((uint8_t)(r.verx10 == 70 ? 0 : r.verx10 == 75 ? 1 : 2));
   const std::vector<uint32_t> &b = r.mem.buffers[BATCH];
   const uint32_t n = (uint32_t)b.size() - 1;
   out.push_back((uint8_t)n);
   out.push_back((uint8_t)(n >> 8));
   out.insert(out.end(), (const uint8_t *)b.data(), (const uint8_t *)(b.data() + n));
   // The state memory as chunks of its 64-byte blocks that hold something: offset (4 bytes),
   // length (2 bytes), the bytes.
   const uint8_t *st = r.mem.bytes(STATE);
   for (uint32_t at = 0; at < TARGET - STATE;) {
      uint32_t end = at;
      auto used = [&](uint32_t b) {
         for (uint32_t i = 0; i < 64; i++)
            if (st[b + i])
               return true;
         return false;
      };
      while (end < TARGET - STATE && end - at < 0x8000 && used(end))
         end += 64;
      if (end == at) {
         at += 64;
         continue;
      }
      const uint32_t len = end - at;
      const uint8_t head[6] = {(uint8_t)at, (uint8_t)(at >> 8), (uint8_t)(at >> 16), (uint8_t)(at >> 24), (uint8_t)len,
                               (uint8_t)(len >> 8)};
      out.insert(out.end(), head, head + 6);
      out.insert(out.end(), st + at, st + end);
      at = end;
   }
   FILE *f = fopen((std::string(dir) + "/" + name + "_gfx" + std::to_string(r.verx10)).c_str(), "wb");
   fwrite(out.data(), 1, out.size(), f);
   fclose(f);
}

// Packs and runs the draw; r.ok tells whether the batch ran to its end.
inline void run_draw(raster_run &r, const draw_setup &s, const shader_fn &shader, const char *seed_name = "draw")
{
   switch (r.verx10) {
   case 70: emit_state<70>(r, s, shader); break;
   case 75: emit_state<75>(r, s, shader); break;
   default: emit_state<80>(r, s, shader); break;
   }
   dump_seed(r, seed_name);
   if (s.target_memory) // the state's buffer holds the target
      r.mem.buffers[STATE].resize((TARGET - STATE + s.target_memory) / 4);
   // The draw runs the output merger's per-pixel way first, on a copy of the memory and the
   // machine, then as korva-sim runs it: both stop alike and leave the same bytes, registers
   // and counts (where a stop is the same at every run).
   gpu reference_mem = r.mem;
   korva_sim_cs_machine reference_m = r.m;
   korva_sim_cs_walk reference_w = r.w;
   const korva_sim_cs_memory_map reference_map = reference_mem.map();
   ksim_raster_set_per_pixel(true);
   const bool reference_ok = korva_sim_cs_run_batch(r.verx10, 0, gpu::read, gpu::write, &reference_mem, &reference_m,
                                                    BATCH, &reference_w, s.mapped ? &reference_map : nullptr);
   ksim_raster_set_per_pixel(false);
   const korva_sim_cs_memory_map map = r.mem.map();
   r.ok = korva_sim_cs_run_batch(r.verx10, 0, gpu::read, gpu::write, &r.mem, &r.m, BATCH, &r.w,
                                 s.mapped ? &map : nullptr);
   // A draw that stops inside a run of several host threads may stop elsewhere each time (other
   // pixels drawn, other counts and another message): only what ends, or runs on one, compares.
   if (!(r.ok && reference_ok) && ksim_host_threads() > 1)
      return;
   EXPECT_EQ(r.ok, reference_ok) << "the per-pixel way: " << reference_w.error;
   EXPECT_EQ(r.w.error, reference_w.error);
   EXPECT_TRUE(r.mem.buffers == reference_mem.buffers) << "the per-pixel way left other bytes";
   EXPECT_TRUE(r.m.regs == reference_m.regs) << "the per-pixel way left other registers (PS_DEPTH_COUNT)";
   ASSERT_EQ(r.m.draws.size(), reference_m.draws.size());
   for (size_t i = 0; i < r.m.draws.size(); i++) {
      EXPECT_EQ(r.m.draws[i].samples_passed, reference_m.draws[i].samples_passed) << "draw " << i;
      EXPECT_EQ(r.m.draws[i].ps_invocations, reference_m.draws[i].ps_invocations) << "draw " << i;
   }
}

// The draw `set` sets up, run through the memory map and through the reader's calls, with memory
// that ends inside what it writes: both stop with the same error, one naming memory no buffer
// holds, and leave the same memory.
inline void expect_same_stop_through_the_map(int verx10, const std::function<void(raster_run &, draw_setup &)> &set,
                                             const shader_fn &shader)
{
   std::vector<uint32_t> memory[2];
   std::string error[2];
   for (bool mapped : {true, false}) {
      raster_run r;
      r.verx10 = verx10;
      draw_setup s;
      set(r, s);
      s.mapped = mapped;
      run_draw(r, s, shader);
      EXPECT_FALSE(r.ok);
      memory[mapped] = r.mem.buffers[STATE];
      error[mapped] = r.w.error;
   }
   EXPECT_NE(error[0].find("no buffer"), std::string::npos) << error[0];
   EXPECT_EQ(error[1], error[0]);
   EXPECT_TRUE(memory[1] == memory[0]);
}

// Register helpers at a width.
inline pav_hw_reg ud_reg(unsigned nr, unsigned simd)
{
   return pav_retype(simd == 16 ? pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, nr, 0) : pav_vec8_grf(nr, 0), PAV_TYPE_UD);
}
inline pav_hw_reg uw_reg(unsigned nr, unsigned simd)
{
   return pav_retype(simd == 16 ? pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, nr, 0) : pav_vec8_grf(nr, 0), PAV_TYPE_UW);
}
inline pav_hw_reg scalar_ud(unsigned nr, unsigned dword)
{
   return pav_scalar(pav_retype(pav_vec1_grf(nr, dword * 4), PAV_TYPE_UD));
}

// The pixel's X and Y (as UW) into registers x and y, from the subspans of g1.
inline void pixel_xy(eu_bench &b, uint32_t simd, unsigned x, unsigned y)
{
   const pav_hw_reg sx = pav_stride(pav_retype(pav_vec1_grf(1, 8), PAV_TYPE_UW), PAV_VSTRIDE_2, PAV_WIDTH_4, PAV_HSTRIDE_0);
   const pav_hw_reg sy = pav_stride(pav_retype(pav_vec1_grf(1, 10), PAV_TYPE_UW), PAV_VSTRIDE_2, PAV_WIDTH_4, PAV_HSTRIDE_0);
   pav_eu_emit_add(&b.p, uw_reg(x, simd), sx, pav_imm_v(0x10101010));
   pav_eu_emit_add(&b.p, uw_reg(y, simd), sy, pav_imm_v(0x11001100));
}

// The render-target write of the colour in registers from `at` (R, G, B, A, simd / 8 each)
// to binding-table entry 0, ending the thread.
inline void rt_write(eu_bench &b, uint32_t simd, unsigned at)
{
   pav_eu_emit_fb_write(&b.p, pav_retype(pav_vec8_grf(at, 0), PAV_TYPE_UD), pav_null_reg(), simd == 16 ? 0 : 4, 0,
                        4 * simd / 8, 0, true, true, false);
}

} // namespace raster_test
