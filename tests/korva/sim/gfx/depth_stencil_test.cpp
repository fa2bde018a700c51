// Depth and stencil clears and HiZ operations on the command streamer: generation 8's
// 3DSTATE_WM_HZ_OP clears the Y-tiled depth buffer to the clear value converted to its format
// and the W-tiled stencil buffer to its clear value inside the clear rectangle, and its
// resolves change nothing; generations 7 and 7.5 clear depth with a rectangle drawn with
// 3DSTATE_WM's Depth Buffer Clear, and write stencil through a replacing stencil test with a
// write mask. Texels are checked against addresses the test works out itself.
#include "raster_fixture.h"

using namespace raster_test;

namespace {

constexpr uint64_t DEPTH = TARGET, STENCIL = TARGET + 0x40000;
constexpr uint32_t W = 60, H = 40, DEPTH_PITCH = 256, STENCIL_PITCH = 128;

uint64_t y_offset(uint32_t x, uint32_t y, uint32_t bpp, uint32_t pitch)
{
   const uint64_t xb = (uint64_t)x * bpp;
   return (y / 32 * (pitch / 128) + xb / 128) * 4096 + xb % 128 / 16 * 512 + y % 32 * 16 + xb % 16;
}

// W tiles: 64 bytes by 64 rows in 4 KiB, 8x8 blocks of 64 bytes (column after column of
// blocks), the bytes of a block interleaving x and y bit by bit; the pitch counts 128 bytes a
// tile.
uint64_t w_offset(uint32_t x, uint32_t y, uint32_t pitch)
{
   const uint64_t tile = (uint64_t)(y / 64) * (pitch / 128) + x / 64;
   const uint32_t a = x % 64, b = y % 64;
   const uint32_t in = (a & 1) | (b & 1) << 1 | (a >> 1 & 1) << 2 | (b >> 1 & 1) << 3 | (a >> 2 & 1) << 4 |
                       (b >> 2 & 1) << 5 | (b >> 3) << 6 | (a >> 3) << 9;
   return tile * 4096 + in;
}

void fill_pattern(gpu &mem)
{
   mem.buffers[STATE] = std::vector<uint32_t>(STATE_BYTES / 4, 0);
   uint8_t *p = mem.bytes(TARGET);
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      p[i] = raster_run::pattern(i);
}

struct hz_case {
   const char *what;
   uint32_t format, bpp;
   bool depth_clear, stencil_clear, resolve;
   uint32_t want_depth; // the texel a clear to 0.25 leaves
};

class KorvaSimDepthHzOp : public testing::TestWithParam<hz_case> {};

TEST_P(KorvaSimDepthHzOp, ClearsInsideTheRectangleAndResolvesLeaveTheBuffers)
{
   const hz_case &c = GetParam();
   gpu mem;
   fill_pattern(mem);
   std::vector<uint32_t> b;
   gfx8_STATE_BASE_ADDRESS sba;
   sba.dynamic_state_base_address_modify_enable = true;
   sba.dynamic_state_base_address = {nullptr, DYNAMIC};
   emit(b, sba, gfx8_STATE_BASE_ADDRESS_pack, gfx8_STATE_BASE_ADDRESS_length);
   gfx8_3DSTATE_DEPTH_BUFFER db;
   db.surface_type = 1;
   db.surface_format = c.format;
   db.surface_pitch = DEPTH_PITCH - 1;
   db.surface_base_address = {nullptr, DEPTH};
   db.depth_write_enable = true;
   db.stencil_write_enable = true;
   db.width = W - 1;
   db.height = H - 1;
   db.surface_qpitch = 64 / 4;
   emit(b, db, gfx8_3DSTATE_DEPTH_BUFFER_pack, gfx8_3DSTATE_DEPTH_BUFFER_length);
   gfx8_3DSTATE_STENCIL_BUFFER sb;
   sb.stencil_buffer_enable = true;
   sb.surface_pitch = STENCIL_PITCH - 1;
   sb.surface_base_address = {nullptr, STENCIL};
   emit(b, sb, gfx8_3DSTATE_STENCIL_BUFFER_pack, gfx8_3DSTATE_STENCIL_BUFFER_length);
   gfx8_3DSTATE_CLEAR_PARAMS cp;
   cp.depth_clear_value = f2u(0.25f);
   cp.depth_clear_value_valid = true;
   emit(b, cp, gfx8_3DSTATE_CLEAR_PARAMS_pack, gfx8_3DSTATE_CLEAR_PARAMS_length);
   gfx8_3DSTATE_WM_HZ_OP op;
   op.depth_buffer_clear_enable = c.depth_clear;
   op.stencil_buffer_clear_enable = c.stencil_clear;
   op.stencil_clear_value = 0x5a;
   op.depth_buffer_resolve_enable = c.resolve;
   op.hierarchical_depth_buffer_resolve_enable = c.resolve;
   op.clear_rectangle_x_min = 5;
   op.clear_rectangle_y_min = 3;
   op.clear_rectangle_x_max = 50;
   op.clear_rectangle_y_max = 30;
   op.sample_mask = 0xffff;
   emit(b, op, gfx8_3DSTATE_WM_HZ_OP_pack, gfx8_3DSTATE_WM_HZ_OP_length);
   emit(b, gfx8_3DSTATE_WM_HZ_OP{}, gfx8_3DSTATE_WM_HZ_OP_pack, gfx8_3DSTATE_WM_HZ_OP_length);
   emit(b, gfx8_MI_BATCH_BUFFER_END{}, gfx8_MI_BATCH_BUFFER_END_pack, 1);
   mem.buffers[BATCH] = b;
   korva_sim_cs_machine m;
   korva_sim_cs_walk w;
   ASSERT_TRUE(korva_sim_cs_run_batch(80, 0, gpu::read, gpu::write, &mem, &m, BATCH, &w)) << w.error;

   std::vector<uint8_t> want(TARGET_BYTES);
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      want[i] = raster_run::pattern(i);
   for (uint32_t y = 3; y < 30; y++) {
      for (uint32_t x = 5; x < 50; x++) {
         if (c.depth_clear)
            memcpy(&want[y_offset(x, y, c.bpp, DEPTH_PITCH)], &c.want_depth, c.bpp);
         if (c.stencil_clear)
            want[STENCIL - TARGET + w_offset(x, y, STENCIL_PITCH)] = 0x5a;
      }
   }
   const uint8_t *got = mem.bytes(TARGET);
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      ASSERT_EQ(got[i], want[i]) << c.what << ": byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
   Gfx8, KorvaSimDepthHzOp,
   testing::Values(hz_case{"D32_FLOAT depth and stencil", 1, 4, true, true, false, 0x3e800000},
                   hz_case{"D24_UNORM_X8 depth", 3, 4, true, false, false, 4194304},
                   hz_case{"D16_UNORM depth", 5, 2, true, false, false, 16384},
                   hz_case{"stencil only", 1, 4, false, true, false, 0},
                   hz_case{"depth and HiZ resolves", 1, 4, false, false, true, 0}),
   [](const testing::TestParamInfo<hz_case> &i) { return "case" + std::to_string(i.index); });

class KorvaSimDepthDraws : public testing::TestWithParam<int> {};

// Generations 7 and 7.5: a rectangle without a pixel shader, drawn with 3DSTATE_WM's Depth
// Buffer Clear, clears the D24 depth buffer to the clear value (already in its format), and its
// stencil test (always, replace, write mask 0x0f) writes the reference's low bits. Drawn without
// the clear but with depth writes (the depth test off), it writes its own depth, 0.25 (the
// clear value's 0x400000 in D24), instead.
TEST_P(KorvaSimDepthDraws, ARectangleClearsOrWritesDepthAndReplacesStencilBits)
{
   for (const bool clear : {true, false}) {
      const int v = GetParam();
      raster_run r;
      r.verx10 = v;
      draw_setup s;
      s.x0 = 5, s.y0 = 3, s.x1 = 50, s.y1 = 30;
      s.ps = false;
      s.depth_clear = clear;
      s.z = clear ? 0.0f : 0.25f;
      // Depth-stencil state and the stencil reference in dynamic state; the buffers.
      s.extra = [v](gpu &mem, std::vector<uint32_t> &b) {
         const auto pack = [&](auto ds, auto ds_pack, auto cc, auto cc_pack, auto dsp, auto dsp_pack, uint32_t dsp_n,
                               auto ccp, auto ccp_pack, uint32_t ccp_n, auto db, auto db_pack, uint32_t db_n, auto sb,
                               auto sb_pack, uint32_t sb_n, auto cp, auto cp_pack, uint32_t cp_n) {
            ds.stencil_test_enable = true;
            ds.stencil_test_function = 0;
            ds.stencil_pass_depth_pass_op = 2;
            ds.stencil_buffer_write_enable = true;
            ds.stencil_write_mask = 0x0f;
            ds.depth_buffer_write_enable = true;
            ds_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + 0x900), &ds);
            cc.stencil_reference_value = 0xa5;
            cc_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + 0x940), &cc);
            dsp.pointer_to_depth_stencil_state = 0x900;
            emit(b, dsp, dsp_pack, dsp_n);
            ccp.color_calc_state_pointer = 0x940;
            emit(b, ccp, ccp_pack, ccp_n);
            db.surface_type = 1;
            db.surface_format = 3;
            db.surface_pitch = DEPTH_PITCH - 1;
            db.surface_base_address = {nullptr, DEPTH};
            db.depth_write_enable = true;
            db.stencil_write_enable = true;
            db.width = W - 1;
            db.height = H - 1;
            emit(b, db, db_pack, db_n);
            sb.surface_pitch = STENCIL_PITCH - 1;
            sb.surface_base_address = {nullptr, STENCIL};
            emit(b, sb, sb_pack, sb_n);
            cp.depth_clear_value = 0x400000;
            cp.depth_clear_value_valid = true;
            emit(b, cp, cp_pack, cp_n);
         };
         if (v == 70)
            pack(gfx7_DEPTH_STENCIL_STATE{}, gfx7_DEPTH_STENCIL_STATE_pack, gfx7_COLOR_CALC_STATE{},
                 gfx7_COLOR_CALC_STATE_pack, gfx7_3DSTATE_DEPTH_STENCIL_STATE_POINTERS{},
                 gfx7_3DSTATE_DEPTH_STENCIL_STATE_POINTERS_pack, gfx7_3DSTATE_DEPTH_STENCIL_STATE_POINTERS_length,
                 gfx7_3DSTATE_CC_STATE_POINTERS{}, gfx7_3DSTATE_CC_STATE_POINTERS_pack,
                 gfx7_3DSTATE_CC_STATE_POINTERS_length, gfx7_3DSTATE_DEPTH_BUFFER{}, gfx7_3DSTATE_DEPTH_BUFFER_pack,
                 gfx7_3DSTATE_DEPTH_BUFFER_length, gfx7_3DSTATE_STENCIL_BUFFER{}, gfx7_3DSTATE_STENCIL_BUFFER_pack,
                 gfx7_3DSTATE_STENCIL_BUFFER_length, gfx7_3DSTATE_CLEAR_PARAMS{}, gfx7_3DSTATE_CLEAR_PARAMS_pack,
                 gfx7_3DSTATE_CLEAR_PARAMS_length);
         else {
            gfx75_3DSTATE_STENCIL_BUFFER sb;
            sb.stencil_buffer_enable = true;
            pack(gfx75_DEPTH_STENCIL_STATE{}, gfx75_DEPTH_STENCIL_STATE_pack, gfx75_COLOR_CALC_STATE{},
                 gfx75_COLOR_CALC_STATE_pack, gfx75_3DSTATE_DEPTH_STENCIL_STATE_POINTERS{},
                 gfx75_3DSTATE_DEPTH_STENCIL_STATE_POINTERS_pack, gfx75_3DSTATE_DEPTH_STENCIL_STATE_POINTERS_length,
                 gfx75_3DSTATE_CC_STATE_POINTERS{}, gfx75_3DSTATE_CC_STATE_POINTERS_pack,
                 gfx75_3DSTATE_CC_STATE_POINTERS_length, gfx75_3DSTATE_DEPTH_BUFFER{}, gfx75_3DSTATE_DEPTH_BUFFER_pack,
                 gfx75_3DSTATE_DEPTH_BUFFER_length, sb, gfx75_3DSTATE_STENCIL_BUFFER_pack,
                 gfx75_3DSTATE_STENCIL_BUFFER_length, gfx75_3DSTATE_CLEAR_PARAMS{}, gfx75_3DSTATE_CLEAR_PARAMS_pack,
                 gfx75_3DSTATE_CLEAR_PARAMS_length);
         }
      };
      run_draw(r, s, [](eu_bench &, uint32_t) {});
      ASSERT_TRUE(r.ok) << (clear ? "depth clear: " : "depth writes: ") << r.w.error;
      std::vector<uint8_t> want(TARGET_BYTES);
      for (uint32_t i = 0; i < TARGET_BYTES; i++)
         want[i] = raster_run::pattern(i);
      for (uint32_t y = 3; y < 30; y++) {
         for (uint32_t x = 5; x < 50; x++) {
            const uint32_t d = 0x400000;
            memcpy(&want[y_offset(x, y, 4, DEPTH_PITCH)], &d, 4);
            uint8_t &st = want[STENCIL - TARGET + w_offset(x, y, STENCIL_PITCH)];
            st = (uint8_t)((st & 0xf0) | 0x05);
         }
      }
      const uint8_t *got = r.rt();
      for (uint32_t i = 0; i < TARGET_BYTES; i++)
         ASSERT_EQ(got[i], want[i]) << (clear ? "depth clear" : "depth writes") << ", byte " << i;
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, KorvaSimDepthDraws, testing::Values(70, 75),
                         [](const testing::TestParamInfo<int> &i) { return "gfx" + std::to_string(i.param); });

} // namespace
