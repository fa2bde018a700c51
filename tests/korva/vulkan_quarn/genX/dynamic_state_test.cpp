// The dynamic-state flush of each generation: (dirty set, state) to the exact packets, the
// dirty bits cleared after it, the OR-merge with the pipeline's pre-packed dwords, the states it
// writes into dynamic state, the generation-8 depth PMA fix, and a batch that walks on korva-sim.
#include <cmath>
#include <map>

#include "genx_fixture.h"
#include "korva/backend/pav_program_info.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/resources/sample_locations.h"

namespace {

// One packet of the batch: its dwords, the header first.
using packet = std::vector<uint32_t>;

// Packet headers (with their length) as the flush writes them.
constexpr uint32_t SF7 = 0x78130005, SF8 = 0x78130002, RASTER = 0x78500003,
                   CC_PTR = 0x780e0000, STIPPLE = 0x79080001, DS_PTR = 0x78250000,
                   WM_DS = 0x784e0001, VF = 0x780c0000, IB7 = 0x780a0001, IB8 = 0x780a0003,
                   WM7 = 0x78140001, WM8 = 0x78140000, MS7 = 0x790d0002, PATTERN = 0x791c0007,
                   PS_BLEND = 0x784d0000, BLEND_PTR = 0x78240000, PIPE_CONTROL = 0x7a000004,
                   LRI = 0x11000001;

// The packet's header with the fields that vary within it (the index buffer's format, MOCS and
// cut enable; 3DSTATE_VF's cut enable) cleared.
uint32_t kind(uint32_t header)
{
   if ((header & 0xffff00ff) == IB7 || (header & 0xffff00ff) == IB8)
      return header & 0xffff00ff;
   if ((header & 0xffff00ff) == VF)
      return VF;
   return header;
}

class DynamicState : public genx_fixture {
 public: // the case tables' functions change the fixture
   ozk_graphics_pipeline gp = {};
   pav_fragment_program_info fs_prog = {};
   ozk_kernel_bin fs_bin = {};

   void SetUp() override
   {
      genx_fixture::SetUp();
      gp.active_stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
      gp.line_mode = VK_LINE_RASTERIZATION_MODE_BRESENHAM;
      gp.polygon_mode = VK_POLYGON_MODE_FILL;
      gp.rasterization_samples = 1;
      for (uint32_t &m : gp.color_write_masks)
         m = 0xf;
      fs_prog.base.stage = OZK_STAGE_FS;
      fs_bin.stage = OZK_STAGE_FS;
      fs_bin.prog_data = &fs_prog.base;
      gp.shaders[OZK_STAGE_FS] = &fs_bin;
      bind();
   }

   void bind()
   {
      cmd->state.gfx.pipeline = &gp;
      cmd->state.gfx_dirty |= OZK_GFX_DIRTY_PIPELINE;
   }

   vk_dyn_gfx_state &dyn() { return cmd->vk.dynamic_state; }
   ozk_render_target_info &rt() { return cmd->state.render_targets; }
   void dirty(std::initializer_list<uint32_t> ids)
   {
      for (uint32_t id : ids)
         vk_dyn_add(dyn().dirty, id);
   }
   void dirty_all()
   {
      for (uint32_t id = 0; id < DYN_GFX_ID_COUNT; id++)
         vk_dyn_add(dyn().dirty, id);
      cmd->state.gfx_dirty = OZK_GFX_DIRTY_PIPELINE | OZK_GFX_DIRTY_RENDER_TARGETS |
                             OZK_GFX_DIRTY_INDEX_BUFFER;
   }

   void flush()
   {
      switch (verx10) {
      case 70: gfx7_cmd_buffer_emit_dynamic_state(cmd); break;
      case 75: gfx75_cmd_buffer_emit_dynamic_state(cmd); break;
      default: gfx8_cmd_buffer_emit_dynamic_state(cmd); break;
      }
   }

   // Runs the flush and returns the packets it wrote, in order; every dirty bit is clear after.
   std::vector<packet> emit()
   {
      const char *before = cmd->batch.next;
      flush();
      EXPECT_FALSE(vk_dyn_any(dyn().dirty));
      EXPECT_EQ(cmd->state.gfx_dirty, 0u);
      std::vector<packet> out;
      for (auto *p = (const uint32_t *)before; p < (const uint32_t *)cmd->batch.next;) {
         const uint32_t n = (p[0] & 0xff) + 2;
         out.emplace_back(p, p + n);
         p += n;
      }
      return out;
   }

   static std::vector<uint32_t> kinds(const std::vector<packet> &packets)
   {
      std::vector<uint32_t> out;
      for (const packet &p : packets)
         out.push_back(kind(p[0]));
      return out;
   }

   static packet find(const std::vector<packet> &packets, uint32_t header)
   {
      for (const packet &p : packets)
         if (kind(p[0]) == header)
            return p;
      ADD_FAILURE() << std::hex << "no packet 0x" << header;
      return packet(16, 0);
   }

   // The dwords of dynamic state a state-pointer packet points at.
   std::vector<uint32_t> state(const packet &pointer, uint32_t dwords)
   {
      EXPECT_EQ(pointer[1] & 1, 1u);
      EXPECT_EQ(pointer[1] & 0x3e, 0u) << "64-byte aligned";
      const auto *p = (const uint32_t *)ozk_block_arena_cpu_ptr(&device->dynamic_state_pool.arena,
                                                                pointer[1] & ~1u);
      return std::vector<uint32_t>(p, p + dwords);
   }

   bool gen8() const { return verx10 >= 80; }
};

// Nothing dirty writes nothing; the first flush after a bind writes the pipeline's packets,
// and a second one nothing again.
TEST_P(DynamicState, OnlyDirtyStateIsEmitted)
{
   ASSERT_FALSE(emit().empty());
   EXPECT_TRUE(emit().empty());
   dirty({DYN_RS_LINE_STIPPLE});
   // Generations 7 and 7.5 also re-emit 3DSTATE_WM, whose inputs include the stipple.
   const std::vector<uint32_t> stipple =
      gen8() ? std::vector<uint32_t>{STIPPLE} : std::vector<uint32_t>{STIPPLE, WM7};
   EXPECT_EQ(kinds(emit()), stipple);
   dirty({DYN_CB_BLEND_CONSTANTS});
   EXPECT_EQ(kinds(emit()), std::vector<uint32_t>{CC_PTR}) << "the pipeline does not matter here";
   // Bits no packet here reads are cleared as well.
   dirty({DYN_VP_VIEWPORTS, DYN_RS_DISCARD_ENABLE});
   cmd->state.gfx_dirty = OZK_GFX_DIRTY_XFB_ENABLE;
   EXPECT_TRUE(emit().empty());
}

// Everything dirty: every packet, in the generation's order, and a batch korva-sim walks.
TEST_P(DynamicState, EverythingDirtyInOrder)
{
   dirty_all();
   std::vector<uint32_t> expect;
   if (gen8())
      expect = {SF8, RASTER, CC_PTR, WM_DS, STIPPLE, VF, IB8, WM8, PS_BLEND, BLEND_PTR};
   else if (verx10 == 75)
      expect = {SF7, CC_PTR, STIPPLE, DS_PTR, WM7, MS7, BLEND_PTR};
   else
      expect = {SF7, CC_PTR, STIPPLE, DS_PTR, WM7, MS7, BLEND_PTR};
   EXPECT_EQ(kinds(emit()), expect) << "generations 7 and 7.5 have no index buffer bound";
   const korva_sim_exec_record r = run();
   EXPECT_TRUE(r.walk.error.empty()) << r.walk.error;
}

// The fields of the rasterisation packets from the lookup tables.
TEST_P(DynamicState, RasterisationFields)
{
   const struct {
      uint32_t cull, front;
      bool bias;
      uint32_t hw_cull, hw_front;
   } cases[] = {{VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, false, 1, 1},
                {VK_CULL_MODE_FRONT_BIT, VK_FRONT_FACE_CLOCKWISE, true, 2, 0},
                {VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE, true, 3, 1},
                {VK_CULL_MODE_FRONT_AND_BACK, VK_FRONT_FACE_CLOCKWISE, false, 0, 0}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.cull);
      vk_rs_state &rs = dyn().rs;
      rs.cull_mode = c.cull;
      rs.front_face = c.front;
      rs.depth_bias = {c.bias, 1.5f, 0.25f, -2.0f};
      rs.line.width = 1.0f;
      dirty({DYN_RS_CULL_MODE, DYN_RS_FRONT_FACE, DYN_RS_DEPTH_BIAS_ENABLE, DYN_RS_DEPTH_BIAS_FACTORS});
      const std::vector<packet> out = emit();
      const uint32_t bias = c.bias ? 0x380 : 0;
      if (gen8()) {
         const packet raster = find(out, RASTER);
         // Polygons: API mode 1 and multisample rasterization on.
         EXPECT_EQ(raster[1], bias | 1u << 12 | c.hw_cull << 16 | c.hw_front << 21 | 1u << 22);
         EXPECT_EQ(raster[2], 0x3fc00000u) << "constant";
         EXPECT_EQ(raster[3], 0xc0000000u) << "slope";
         EXPECT_EQ(raster[4], 0x3e800000u) << "clamp";
      } else {
         const packet sf = find(out, SF7);
         EXPECT_EQ(sf[1], c.hw_front | bias | 5u << 12) << "D16 without a depth attachment";
         EXPECT_EQ(sf[2], 0x02000000u | c.hw_cull << 29);
         EXPECT_EQ((std::vector<uint32_t>(sf.begin() + 3, sf.end())),
                   (std::vector<uint32_t>{0, 0x3fc00000, 0xc0000000, 0x3e800000}));
      }
   }
}

// Line width 1.0 is 128 in unsigned 3.7; widths of 8 and more are clamped to the field and do
// not spill into Cull Mode or Antialiasing Enable. The low-power generation 8 platform has its
// own wider field.
TEST_P(DynamicState, LineWidthIsClampedToItsField)
{
   const bool smr = device->info->platform == KORVA_PLATFORM_SMR;
   dyn().rs.cull_mode = VK_CULL_MODE_NONE;
   for (float w : {1.0f, 7.9921875f, 8.0f, 100.0f}) {
      SCOPED_TRACE(w);
      dyn().rs.line.width = w;
      bind();
      const std::vector<packet> out = emit();
      const uint32_t field = w >= 8.0f ? 1023u : (uint32_t)llroundf(128 * w);
      if (gen8()) {
         const packet sf = find(out, SF8);
         if (smr) {
            EXPECT_EQ(sf[1], (uint32_t)llroundf(128 * w) << 12);
            EXPECT_EQ(sf[2], 0u);
         } else {
            EXPECT_EQ(sf[1], 0u);
            EXPECT_EQ(sf[2], field << 18);
         }
      } else {
         EXPECT_EQ(find(out, SF7)[2], field << 18 | 1u << 29) << "Cull Mode stays NONE";
      }
   }
}

TEST_P(DynamicState, LineStipple)
{
   const struct {
      uint32_t factor;
      uint32_t dw2;
   } cases[] = {{3, 3 | 21845u << 15}, {1, 1 | 0x80000000u}, {0, 0x80000000u},
                {256, 256 | 256u << 15}, {1000, 511 | 66u << 15} /* repeat count clamped */};
   emit();
   for (const auto &c : cases) {
      SCOPED_TRACE(c.factor);
      dyn().rs.line.stipple = {true, c.factor, 0xf0f0};
      dirty({DYN_RS_LINE_STIPPLE});
      EXPECT_EQ(find(emit(), STIPPLE), (packet{STIPPLE, 0xf0f0, c.dw2}));
   }
}

TEST_P(DynamicState, ColorCalcState)
{
   dyn().ds.stencil.front.reference = 0x12;
   dyn().ds.stencil.back.reference = 0x34;
   const float c[4] = {0.0f, 0.5f, 1.0f, -1.0f};
   memcpy(dyn().cb.blend_constants, c, sizeof(c));
   emit();
   dirty({DYN_DS_STENCIL_REFERENCE});
   const std::vector<packet> out = emit();
   ASSERT_EQ(kinds(out), std::vector<uint32_t>{CC_PTR});
   EXPECT_EQ(state(out[0], 6),
             (std::vector<uint32_t>{0x12340000, 0, 0, 0x3f000000, 0x3f800000, 0xbf800000}));
}

// The blend entries and the fragment dispatch with their attachments and colour writes.
TEST_P(DynamicState, ColorWritesAndBlendState)
{
   const struct {
      const char *what;
      uint32_t count;
      uint8_t enables;
      uint32_t masks[2];
      bool force;
      uint32_t disables[8]; // per entry, Blue bit 0 .. Alpha bit 3
      bool masked;
   } cases[] = {
      {"no attachment", 0, 0xff, {0xf, 0xf}, false, {0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf}, true},
      {"no attachment, forced", 0, 0xff, {0xf, 0xf}, true,
       {0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf}, true},
      {"two, write enables 0", 2, 0, {0xf, 0xf}, false, {0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf}, true},
      {"two, red and alpha; blue", 2, 0x3, {0x9, 0x4}, false, {0x3, 0xe, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf},
       false},
      {"two, masks empty", 2, 0x3, {0, 0}, false, {0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf}, true},
      {"one of two enabled", 2, 0x2, {0xf, 0xf}, false, {0xf, 0, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf}, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      rt().color_att_count = c.count;
      dyn().cb.color_write_enables = c.enables;
      dyn().cb.logic_op = VK_LOGIC_OP_NAND; // 14: bits reversed 7
      gp.color_write_masks[0] = c.masks[0];
      gp.color_write_masks[1] = c.masks[1];
      gp.force_fragment_thread_dispatch = c.force;
      bind();
      const std::vector<packet> out = emit();
      const std::vector<uint32_t> blend = state(find(out, BLEND_PTR), gen8() ? 17 : 16);
      for (uint32_t i = 0; i < 8; i++) {
         // Blue, Green, Red, Alpha: bits 24-27 on 7 and 7.5, bits 0-3 of entry dword 0 on 8.
         if (gen8()) {
            EXPECT_EQ(blend[1 + 2 * i], c.disables[i]) << i;
            EXPECT_EQ(blend[2 + 2 * i], 7u << 27) << i;
         } else {
            EXPECT_EQ(blend[2 * i], 0u);
            EXPECT_EQ(blend[2 * i + 1], c.disables[i] << 24 | 7u << 18) << i;
         }
      }
      if (gen8()) {
         // Dispatch is forced exactly when no colour write remains (or the pipeline asks).
         EXPECT_EQ(find(out, WM8)[1], c.masked || c.force ? 0x100000u : 0u);
         const bool writable = (c.enables & ((1u << c.count) - 1)) != 0;
         EXPECT_EQ(find(out, PS_BLEND)[1], writable ? 1u << 30 : 0u);
      } else {
         EXPECT_EQ(find(out, WM7)[1] & (1u << 29), !c.masked || c.force ? 1u << 29 : 0u);
      }
   }
   // Without a fragment stage nothing is dispatched, forced or not.
   gp.active_stages = VK_SHADER_STAGE_VERTEX_BIT;
   gp.force_fragment_thread_dispatch = true;
   bind();
   const std::vector<packet> out = emit();
   EXPECT_EQ(find(out, gen8() ? WM8 : WM7)[1] & (gen8() ? 0x180000u : 1u << 29), 0u);
}

// The pipeline's pre-packed dwords are ORed into the packets and states built here.
TEST_P(DynamicState, PrepackedDwordsAreMerged)
{
   gp.prepacked_sf[1] = 0x2; // ViewPort Transform Enable
   gp.prepacked_wm[1] = 0x400; // a bit of the pipeline's
   gp.prepacked_raster[1] = 0x2;
   gp.prepacked_ps_blend[1] = 0x80;
   for (uint32_t i = 0; i < 17; i++)
      gp.prepacked_blend_state[i] = (i + 1) << 8; // bits no dynamic field uses
   const std::vector<packet> out = emit();
   EXPECT_EQ(find(out, gen8() ? SF8 : SF7)[1] & 0x2, 0x2u);
   EXPECT_EQ(find(out, gen8() ? WM8 : WM7)[1] & 0x400, 0x400u);
   const std::vector<uint32_t> blend = state(find(out, BLEND_PTR), gen8() ? 17 : 16);
   for (uint32_t i = 0; i < blend.size(); i++)
      EXPECT_EQ(blend[i] & 0x1f00, (i + 1) << 8) << i;
   if (gen8()) {
      EXPECT_EQ(find(out, RASTER)[1] & 0x2, 0x2u);
      EXPECT_EQ(find(out, PS_BLEND)[1] & 0x80, 0x80u);
   }
}

TEST_P(DynamicState, DepthStencilState)
{
   vk_ds_state &ds = dyn().ds;
   ds.depth = {true, true, VK_COMPARE_OP_LESS, {}};
   ds.stencil.test_enable = true;
   ds.stencil.write_enable = true;
   ds.stencil.front = {VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INCREMENT_AND_WRAP,
                       VK_STENCIL_OP_DECREMENT_AND_WRAP, VK_COMPARE_OP_GREATER, 0xf1, 0xf2, 0};
   ds.stencil.back = {VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_ZERO, VK_STENCIL_OP_KEEP,
                      VK_COMPARE_OP_NEVER, 0xb1, 0xb2, 0};
   auto words = [&]() {
      cmd->state.gfx_dirty |= OZK_GFX_DIRTY_RENDER_TARGETS;
      const std::vector<packet> out = emit();
      if (gen8()) {
         const packet p = find(out, WM_DS);
         return std::vector<uint32_t>(p.begin() + 1, p.end());
      }
      return state(find(out, DS_PTR), 3);
   };
   rt().depth_att_format = VK_FORMAT_D24_UNORM_S8_UINT;
   rt().stencil_att_format = VK_FORMAT_D24_UNORM_S8_UINT;
   // LESS 2, GREATER 5, NEVER 1; INVERT 7, INCREMENT_AND_WRAP 5, DECREMENT_AND_WRAP 6,
   // REPLACE 2, ZERO 1, KEEP 0.
   const uint32_t masks = 0xf1f2b1b2;
   if (gen8())
      EXPECT_EQ(words(), (std::vector<uint32_t>{0x1u | 0x2 | 0x4 | 0x8 | 0x10 | 2u << 5 | 5u << 8 |
                                                   1u << 11 | 0u << 14 | 2u << 17 | 1u << 20 |
                                                   5u << 23 | 6u << 26 | 7u << 29,
                                                masks}));
   else
      EXPECT_EQ(words(), (std::vector<uint32_t>{1u << 31 | 5u << 28 | 7u << 25 | 6u << 22 |
                                                   5u << 19 | 1u << 18 | 1u << 15 | 1u << 12 |
                                                   2u << 9 | 0u << 6 | 1u << 3,
                                                masks, 1u << 31 | 2u << 27 | 1u << 26}));
   // Stencil tests without a stencil attachment: off, with ALWAYS compare functions.
   rt().stencil_att_format = 0;
   std::vector<uint32_t> w = words();
   if (gen8()) {
      EXPECT_EQ(w[0] & 0xc, 0u) << "stencil test and write off";
      EXPECT_EQ(w[0] >> 8 & 7, 0u);
      EXPECT_EQ(w[0] >> 20 & 7, 0u);
      EXPECT_EQ(w[0] & 3, 3u) << "depth test and write stay";
   } else {
      EXPECT_EQ(w[0] & (1u << 31 | 1u << 18), 0u);
      EXPECT_EQ(w[0] >> 28 & 7, 0u);
      EXPECT_EQ(w[0] >> 12 & 7, 0u);
      EXPECT_EQ(w[2] & (1u << 31 | 1u << 26), 1u << 31 | 1u << 26);
   }
   // Neither aspect: depth test and write off too.
   rt().depth_att_format = 0;
   w = words();
   if (gen8())
      EXPECT_EQ(w[0] & 0xf, 0u);
   else
      EXPECT_EQ(w[2] & (1u << 31 | 1u << 26), 0u);
}

// With only the render targets dirty: generations 7 and 7.5 re-emit 3DSTATE_SF (for the depth
// format), the depth-stencil state and 3DSTATE_MULTISAMPLE; generation 8 the depth-stencil
// state alone.
TEST_P(DynamicState, RenderTargetsAlone)
{
   emit();
   cmd->state.gfx_dirty = OZK_GFX_DIRTY_RENDER_TARGETS;
   rt().depth_att_format = VK_FORMAT_D32_SFLOAT;
   const std::vector<packet> out = emit();
   if (gen8()) {
      EXPECT_EQ(kinds(out), std::vector<uint32_t>{WM_DS});
   } else {
      EXPECT_EQ(kinds(out), (std::vector<uint32_t>{SF7, DS_PTR, MS7}));
      EXPECT_EQ(out[0][1] >> 12 & 7, 1u) << "D32_FLOAT";
      EXPECT_EQ(out[2][1], 0u) << "no attachment samples as 1";
   }
}

TEST_P(DynamicState, MultisampleAndSampleLocations)
{
   vk_sample_locs locs = *vk_standard_sample_positions(4);
   locs.locations[0] = {0.0f, 0.0f};
   dyn().ms.sample_locations = &locs;
   dyn().ms.sample_locations_enable = true;
   emit();
   if (gen8()) {
      // Generation 8 writes its sample pattern only with VK_EXT_sample_locations enabled.
      dirty({DYN_MS_LOCATIONS});
      EXPECT_TRUE(emit().empty());
      uint8_t &enabled =
         device->vk.enabled_extensions[VK_DEVICE_EXTENSION_ROW_EXT_sample_locations];
      enabled = 1;
      dirty({DYN_MS_LOCATIONS});
      const std::vector<packet> out = emit();
      enabled = 0;
      ASSERT_EQ(kinds(out), std::vector<uint32_t>{PATTERN});
      EXPECT_EQ(out[0][7], 0xae2ae600u) << "the record's 4x group";
      EXPECT_EQ(out[0][6], 0x53d97b95u) << "the standard 8x group";
      enabled = 1;
      dyn().ms.sample_locations_enable = false;
      dirty({DYN_MS_LOCATIONS_ENABLE});
      const std::vector<packet> standard = emit();
      enabled = 0;
      ASSERT_EQ(kinds(standard), std::vector<uint32_t>{PATTERN});
      EXPECT_EQ(standard[0][7], 0xae2ae662u) << "locations disabled: the standard 4x group";
      return;
   }
   rt().render_samples = 4;
   dirty({DYN_MS_LOCATIONS});
   EXPECT_EQ(emit(), (std::vector<packet>{{MS7, 0x4, 0xae2ae600, 0}})) << "the record's positions";
   rt().render_samples = 8;
   dirty({DYN_MS_LOCATIONS});
   EXPECT_EQ(emit(), (std::vector<packet>{{MS7, 0x6, 0x53d97b95, 0xf1bf173d}}))
      << "a record of another count gives the standard positions";
   rt().render_samples = 4;
   dyn().ms.sample_locations_enable = false;
   dirty({DYN_MS_LOCATIONS_ENABLE});
   EXPECT_EQ(emit(), (std::vector<packet>{{MS7, 0x4, 0xae2ae662, 0}})) << "locations disabled: the standard ones";
}

// Primitive restart and the index buffer: generations 7 and 7.5 need a bound buffer; generation
// 8 sends 3DSTATE_VF anyway and 3DSTATE_INDEX_BUFFER only after a bind.
TEST_P(DynamicState, IndexBufferAndRestart)
{
   emit();
   dyn().ia.primitive_restart_enable = true;
   cmd->state.restart_index = 0xffff;
   cmd->state.index_type = OZK_INDEX_FORMAT_WORD;
   dirty({DYN_IA_RESTART_ENABLE});
   std::vector<packet> out = emit();
   if (gen8())
      EXPECT_EQ(out, (std::vector<packet>{{VF | 0x100, 0xffff}}));
   else
      EXPECT_TRUE(out.empty()) << "no index buffer bound";

   ozk_buffer_obj buffer = {};
   buffer.vk.size = 4096;
   buffer.address = {data, 256};
   cmd->state.index_buffer = &buffer;
   cmd->state.index_offset = 64;
   cmd->state.index_size = 1024;
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_INDEX_BUFFER;
   out = emit();
   const uint32_t mocs = qsf_cache_control_for_usage(&device->qsf_dev, 0x1000, false);
   // The offsets into the buffer's BO of the last n addresses written: relocation deltas where
   // the kernel relocates, else the low bits of the pinned address.
   const bool relocated = verx10 < 80 || device->physical->use_relocations;
   auto reloc_deltas = [&](uint32_t n) {
      const ozk_reloc_table *t = cmd->batch.relocations;
      std::vector<uint64_t> out;
      for (uint32_t i = t->count >= n ? t->count - n : 0; i < t->count; i++)
         out.push_back(t->entries[i].delta);
      return out;
   };
   if (gen8()) {
      ASSERT_EQ(kinds(out), (std::vector<uint32_t>{VF, IB8}));
      const packet ib = out[1];
      EXPECT_EQ(ib[1], mocs | 1u << 8);
      const uint64_t address = ib[2] | (uint64_t)ib[3] << 32;
      if (relocated)
         EXPECT_EQ(reloc_deltas(1), std::vector<uint64_t>{256 + 64});
      else
         EXPECT_EQ(address & 0xfff, 256u + 64) << "the buffer's offset plus the bound offset";
      EXPECT_EQ(ib[4], 1024u);
   } else {
      const std::vector<uint32_t> expect =
         verx10 == 75 ? std::vector<uint32_t>{VF, IB7} : std::vector<uint32_t>{IB7};
      ASSERT_EQ(kinds(out), expect);
      if (verx10 == 75) {
         EXPECT_EQ(out[0], (packet{VF | 0x100, 0xffff}));
      }
      const packet ib = out.back();
      EXPECT_EQ(ib[0], IB7 | 1u << 8 | mocs << 12 | (verx10 == 70 ? 1u << 10 : 0u));
      // The start at the bound offset, the end at the bound range's last byte.
      EXPECT_EQ(reloc_deltas(2), (std::vector<uint64_t>{256 + 64, 256 + 64 + 1024 - 1}));
   }
   const korva_sim_exec_record r = run();
   EXPECT_TRUE(r.walk.error.empty()) << r.walk.error;
}

// A failed batch skips the packets and still leaves everything clean.
TEST_P(DynamicState, AFailedBatchSkipsPacketsAndClears)
{
   dirty_all();
   char *end = cmd->batch.end;
   cmd->batch.end = cmd->batch.next;
   cmd->batch.status = VK_ERROR_OUT_OF_DEVICE_MEMORY;
   EXPECT_TRUE(emit().empty());
   cmd->batch.end = end;
   cmd->batch.status = VK_SUCCESS;
}

INSTANTIATE_TEST_SUITE_P(Gen, DynamicState, ::testing::ValuesIn(genx_cases), genx_case_name);

// The generation-8 depth PMA fix: the toggle's 15 dwords, nothing when the setting is already
// programmed, and the decision the depth-stencil step makes.
class PmaFix : public DynamicState {};

TEST_P(PmaFix, ToggleAndDecision)
{
   const std::vector<packet> toggle_on = {{PIPE_CONTROL, 0x101001, 0, 0, 0, 0},
                                          {LRI, 0x7004, 0x28002800},
                                          {PIPE_CONTROL, 0x3001, 0, 0, 0, 0}};
   std::vector<packet> toggle_off = toggle_on;
   toggle_off[1][2] = 0x28000000;
   emit();
   ASSERT_FALSE(cmd->state.pma_fix_enabled);
   auto update = [&](bool enable) {
      const char *before = cmd->batch.next;
      gfx8_cmd_buffer_update_depth_pma_fix(cmd, enable);
      return (uint32_t)((cmd->batch.next - before) / 4);
   };
   EXPECT_EQ(update(false), 0u) << "the value already programmed";

   // Wanted: HiZ, a fragment stage without early tests that kills pixels of a depth-tested
   // draw writing depth.
   rt().hiz_enabled = true;
   rt().depth_att_format = VK_FORMAT_D32_SFLOAT;
   gp.kill_pixel = true;
   dyn().ds.depth = {true, true, VK_COMPARE_OP_LESS, {}};
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_RENDER_TARGETS;
   std::vector<packet> out = emit();
   ASSERT_EQ(out.size(), 4u);
   EXPECT_EQ(kind(out[0][0]), WM_DS);
   EXPECT_EQ((std::vector<packet>(out.begin() + 1, out.end())), toggle_on);
   EXPECT_TRUE(cmd->state.pma_fix_enabled);

   const struct {
      const char *what;
      void (*change)(PmaFix *);
      bool wanted;
   } cases[] = {
      {"as before", [](PmaFix *) {}, true},
      {"no HiZ", [](PmaFix *t) { t->rt().hiz_enabled = false; }, false},
      {"early tests", [](PmaFix *t) { t->fs_prog.early_fragment_tests = 1; }, false},
      {"no depth test", [](PmaFix *t) { t->dyn().ds.depth.test_enable = false; }, false},
      {"no depth write, no kill, computed depth",
       [](PmaFix *t) {
          t->dyn().ds.depth.write_enable = false;
          t->gp.kill_pixel = false;
          t->fs_prog.computed_depth_mode = 1;
       },
       true},
      {"kill without writes", [](PmaFix *t) { t->dyn().ds.depth.write_enable = false; }, false},
      {"no fragment stage",
       [](PmaFix *t) { t->gp.active_stages = VK_SHADER_STAGE_VERTEX_BIT; }, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      const bool before = cmd->state.pma_fix_enabled;
      rt().hiz_enabled = true;
      fs_prog = {};
      gp.kill_pixel = true;
      gp.active_stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
      dyn().ds.depth = {true, true, VK_COMPARE_OP_LESS, {}};
      c.change(this);
      cmd->state.gfx_dirty |= OZK_GFX_DIRTY_RENDER_TARGETS;
      out = emit();
      EXPECT_EQ(cmd->state.pma_fix_enabled, c.wanted);
      if (before == c.wanted)
         EXPECT_EQ(out.size(), 1u) << "no toggle";
      else
         EXPECT_EQ((std::vector<packet>(out.begin() + 1, out.end())),
                   c.wanted ? toggle_on : toggle_off);
   }
   const korva_sim_exec_record r = run();
   EXPECT_TRUE(r.walk.error.empty()) << r.walk.error;
}

const genx_case gen8_cases[] = {genx_cases[2], genx_cases[3]};
INSTANTIATE_TEST_SUITE_P(Gen, PmaFix, ::testing::ValuesIn(gen8_cases), genx_case_name);

// The rasterisation modes a pipeline gives a draw.
TEST(RasterModes, PolygonModeOfATopology)
{
   ozk_graphics_pipeline p = {};
   p.polygon_mode = VK_POLYGON_MODE_LINE;
   const struct {
      VkPrimitiveTopology topology;
      uint32_t mode;
   } cases[] = {{VK_PRIMITIVE_TOPOLOGY_POINT_LIST, OZK_POLYGON_POINT},
                {VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, OZK_POLYGON_LINE},
                {VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY, OZK_POLYGON_LINE},
                {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, OZK_POLYGON_LINE},
                {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, OZK_POLYGON_LINE}};
   for (const auto &c : cases) {
      EXPECT_EQ(gfx7_raster_polygon_mode(&p, c.topology), c.mode) << c.topology;
      EXPECT_EQ(gfx8_raster_polygon_mode(&p, c.topology), c.mode) << c.topology;
   }
   // A geometry stage decides by its output, whatever the draw's topology.
   pav_gs_program_info gs = {};
   ozk_kernel_bin gs_bin = {};
   gs_bin.prog_data = &gs.base.base;
   p.shaders[OZK_STAGE_GS] = &gs_bin;
   p.active_stages = VK_SHADER_STAGE_GEOMETRY_BIT;
   p.polygon_mode = VK_POLYGON_MODE_FILL;
   gs.output_topology = 1; // POINTLIST
   EXPECT_EQ(gfx75_raster_polygon_mode(&p, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST), OZK_POLYGON_POINT);
   gs.output_topology = 16; // LINELOOP
   EXPECT_EQ(gfx75_raster_polygon_mode(&p, VK_PRIMITIVE_TOPOLOGY_POINT_LIST), OZK_POLYGON_LINE);
   gs.output_topology = 5; // TRISTRIP
   EXPECT_EQ(gfx75_raster_polygon_mode(&p, VK_PRIMITIVE_TOPOLOGY_POINT_LIST), OZK_POLYGON_FILL);
   // Without a geometry stage, a tessellation evaluation stage does.
   pav_tes_program_info tes = {};
   ozk_kernel_bin tes_bin = {};
   tes_bin.prog_data = &tes.base.base;
   p.shaders[OZK_STAGE_TES] = &tes_bin;
   p.active_stages = VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
   tes.output_topology = 1;
   EXPECT_EQ(gfx8_raster_polygon_mode(&p, VK_PRIMITIVE_TOPOLOGY_PATCH_LIST), OZK_POLYGON_LINE);
   tes.output_topology = 3;
   EXPECT_EQ(gfx8_raster_polygon_mode(&p, VK_PRIMITIVE_TOPOLOGY_PATCH_LIST), OZK_POLYGON_FILL);
}

TEST(RasterModes, MultisampleAndLineModes)
{
   ozk_graphics_pipeline p = {};
   p.line_mode = VK_LINE_RASTERIZATION_MODE_RECTANGULAR;
   p.rasterization_samples = 1;
   EXPECT_EQ(gfx7_ms_rasterization_mode(&p, OZK_POLYGON_LINE), 3u);
   EXPECT_EQ(gfx7_ms_rasterization_mode(&p, OZK_POLYGON_FILL), 0u);
   p.rasterization_samples = 4;
   p.line_mode = VK_LINE_RASTERIZATION_MODE_BRESENHAM;
   EXPECT_EQ(gfx75_ms_rasterization_mode(&p, OZK_POLYGON_LINE), 0u);
   EXPECT_EQ(gfx75_ms_rasterization_mode(&p, OZK_POLYGON_POINT), 3u);

   const struct {
      uint32_t polygon, line_mode;
      float width;
      uint32_t api;
      bool msaa;
   } cases[] = {{OZK_POLYGON_FILL, VK_LINE_RASTERIZATION_MODE_BRESENHAM, 4.0f, 1, true},
                {OZK_POLYGON_LINE, VK_LINE_RASTERIZATION_MODE_RECTANGULAR, 1.0f, 1, true},
                {OZK_POLYGON_LINE, VK_LINE_RASTERIZATION_MODE_RECTANGULAR, 1.0078125f, 1, false},
                {OZK_POLYGON_LINE, VK_LINE_RASTERIZATION_MODE_BRESENHAM, 1.0f, 0, false},
                {OZK_POLYGON_LINE, VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH, 1.0f, 0, false}};
   for (const auto &c : cases) {
      const ozk_raster_line_msaa r = gfx8_raster_line_msaa_mode(c.polygon, c.line_mode, c.width);
      EXPECT_EQ(r.api_mode, c.api) << c.polygon << " " << c.line_mode << " " << c.width;
      EXPECT_EQ(r.msaa_enable, c.msaa) << c.polygon << " " << c.line_mode << " " << c.width;
   }
}

} // namespace
