// Depth and stencil clears and HiZ operations on the command streamer: generation 8's
// 3DSTATE_WM_HZ_OP clears the Y-tiled depth buffer to the clear value converted to its format
// and the W-tiled stencil buffer to its clear value inside the clear rectangle, and its
// resolves change nothing; generations 7 and 7.5 clear depth with a rectangle drawn with
// 3DSTATE_WM's Depth Buffer Clear, and write stencil through a replacing stencil test with a
// write mask. Texels are checked against addresses the test works out itself.
#include "raster_fixture.h"

#include <math.h>

#include <algorithm>
#include <iterator>

#include "korva/sim/eu/eu_surface.h"
#include "vk_depth_stencil_rules.h"

using namespace raster_test;
using namespace vk_rules;

namespace {

// Depth and stencil both lie inside the target memory, whose bytes the tests compare one by one,
// so a write that strays from one surface into the other or past either shows up as a mismatch.
constexpr uint64_t DEPTH = TARGET, STENCIL = TARGET + 0x40000;
// The extents fit the pitches: 60 texels of 4 bytes take 240 of a 256-byte row, which is two Y
// tiles across, and 60 stencil bytes fit the single 64-texel W tile that a pitch of 128 stands
// for.
constexpr uint32_t W = 60, H = 40, DEPTH_PITCH = 256, STENCIL_PITCH = 128;

// Byte offset of a texel in a Y-tiled surface: 4 KiB tiles of 128 bytes by 32 rows, each made of
// 16-byte-wide columns of 512 bytes. The pitch must be a multiple of 128. A texel of 2 or 4 bytes
// starts at a multiple of its size and so stays inside one column, which lets callers copy it with
// one memcpy.
uint64_t y_offset(uint32_t x, uint32_t y, uint32_t bpp, uint32_t pitch)
{
   // The tile comes first, then the column, the row within the column and the byte within the row.
   // For x 5, y 3, 4 bytes a texel and a pitch of 256, xb is 20: tile 0, column 1 (512), row 3
   // (48) and byte 4 give 564.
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
   // The low three bits of x and y interleave with x lowest; y's block number then steps by 64 and
   // x's by 512, a column of eight blocks. For x 5 (101) and y 3 (011) the set bits give 1 + 2 + 8
   // + 16 = 27, in block 0 of tile 0.
   const uint32_t in = (a & 1) | (b & 1) << 1 | (a >> 1 & 1) << 2 | (b >> 1 & 1) << 3 | (a >> 2 & 1) << 4 |
                       (b >> 2 & 1) << 5 | (b >> 3) << 6 | (a >> 3) << 9;
   return tile * 4096 + in;
}

// Prepares memory for the test that builds its batch by hand instead of calling run_draw: state is
// zeroed, and the target gets a byte pattern that depends on the offset from TARGET. The expected
// image starts from the same pattern, so a byte that should stay untouched is checked as strictly
// as a written one.
void fill_pattern(gpu &mem)
{
   mem.buffers[STATE] = std::vector<uint32_t>(STATE_BYTES / 4, 0);
   uint8_t *p = mem.bytes(TARGET);
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      p[i] = raster_run::pattern(i);
}

// One run of the clear and resolve test. The three flags go into the packet as they are, and the
// two clear flags also decide which bytes of the expected image change.
struct hz_case {
   const char *what;
   uint32_t format, bpp;
   bool depth_clear, stencil_clear, resolve;
   uint32_t want_depth; // the texel a clear to 0.25 leaves
};

class KorvaSimDepthHzOp : public testing::TestWithParam<hz_case> {};

// Builds a batch of buffer state followed by the operation, runs it as generation 8, and compares
// the whole target with an image worked out on the host. No draw is emitted, so the changes have
// to come from 3DSTATE_WM_HZ_OP itself.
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
   // Pitch, width and height are programmed as the value less one, here and in the stencil
   // packet's pitch.
   db.surface_pitch = DEPTH_PITCH - 1;
   db.surface_base_address = {nullptr, DEPTH};
   db.depth_write_enable = true;
   db.stencil_write_enable = true;
   db.width = W - 1;
   db.height = H - 1;
   // Surface QPitch is given in units of four rows, so 64 rows become 16.
   db.surface_qpitch = 64 / 4;
   emit(b, db, gfx8_3DSTATE_DEPTH_BUFFER_pack, gfx8_3DSTATE_DEPTH_BUFFER_length);
   gfx8_3DSTATE_STENCIL_BUFFER sb;
   sb.stencil_buffer_enable = true;
   sb.surface_pitch = STENCIL_PITCH - 1;
   sb.surface_base_address = {nullptr, STENCIL};
   emit(b, sb, gfx8_3DSTATE_STENCIL_BUFFER_pack, gfx8_3DSTATE_STENCIL_BUFFER_length);
   gfx8_3DSTATE_CLEAR_PARAMS cp;
   // The clear value goes in as the bits of a float whatever the buffer's format, so the D24 and
   // D16 cases also check the conversion. The draws on generations 7 and 7.5 below pass a value
   // already converted instead.
   cp.depth_clear_value = f2u(0.25f);
   cp.depth_clear_value_valid = true;
   emit(b, cp, gfx8_3DSTATE_CLEAR_PARAMS_pack, gfx8_3DSTATE_CLEAR_PARAMS_length);
   gfx8_3DSTATE_WM_HZ_OP op;
   op.depth_buffer_clear_enable = c.depth_clear;
   op.stencil_buffer_clear_enable = c.stencil_clear;
   op.stencil_clear_value = 0x5a;
   // The resolve case sets both resolve bits and neither clear, so its expected image is the
   // untouched pattern.
   op.depth_buffer_resolve_enable = c.resolve;
   op.hierarchical_depth_buffer_resolve_enable = c.resolve;
   // The maxima are exclusive: the rectangle covers x 5 to 49 and y 3 to 29. Its edges are not
   // multiples of 4 or 8, so a clear rounded out to whole blocks would touch bytes the comparison
   // expects unchanged.
   op.clear_rectangle_x_min = 5;
   op.clear_rectangle_y_min = 3;
   op.clear_rectangle_x_max = 50;
   op.clear_rectangle_y_max = 30;
   op.sample_mask = 0xffff;
   emit(b, op, gfx8_3DSTATE_WM_HZ_OP_pack, gfx8_3DSTATE_WM_HZ_OP_length);
   // A second packet with its fields at their defaults follows, as the hardware's sequence for
   // these operations asks. The comparison after the run also shows that it changes no bytes.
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
         // Copies the texel's low bytes: two for D16 and four otherwise. For D24 the fourth byte
         // is the unused one, and the clear is expected to leave it zero.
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

// The expected texels are 0.25 in each format: the float's bits 0x3e800000; 0.25 * 16777215 =
// 4194303.75, rounded to 4194304; and 0.25 * 65535 = 16383.75, rounded to 16384. The last two
// cases clear no depth, so their zero is not used.
INSTANTIATE_TEST_SUITE_P(
   Gfx8, KorvaSimDepthHzOp,
   testing::Values(hz_case{"D32_FLOAT depth and stencil", 1, 4, true, true, false, 0x3e800000},
                   hz_case{"D24_UNORM_X8 depth", 3, 4, true, false, false, 4194304},
                   hz_case{"D16_UNORM depth", 5, 2, true, false, false, 16384},
                   hz_case{"stencil only", 1, 4, false, true, false, 0},
                   hz_case{"depth and HiZ resolves", 1, 4, false, false, true, 0}),
   [](const testing::TestParamInfo<hz_case> &i) { return "case" + std::to_string(i.index); });

// The parameter is the generation times ten: 70 or 75.
class KorvaSimDepthDraws : public testing::TestWithParam<int> {};

// Generations 7 and 7.5: a rectangle without a pixel shader, drawn with 3DSTATE_WM's Depth
// Buffer Clear, clears the D24 depth buffer to the clear value (already in its format), and its
// stencil test (always, replace, write mask 0x0f) writes the reference's low bits. Drawn without
// the clear but with depth writes (the depth test off), it writes its own depth, 0.25 (the
// clear value's 0x400000 in D24), instead. A depth clear whose stencil test increments
// (wrapping) instead changes the low bits of each covered pixel's stencil so.
TEST_P(KorvaSimDepthDraws, ARectangleClearsOrWritesDepthAndReplacesStencilBits)
{
   const struct {
      bool clear;
      uint32_t op; // the stencil pass operation: 2 replace, 5 increment wrapping
   } runs[] = {{true, 2}, {false, 2}, {true, 5}};
   for (const auto &run : runs) {
      const bool clear = run.clear;
      const int v = GetParam();
      raster_run r;
      r.verx10 = v;
      draw_setup s;
      s.x0 = 5, s.y0 = 3, s.x1 = 50, s.y1 = 30;
      s.ps = false;
      s.depth_clear = clear;
      // The clearing run draws at depth 0, so finding 0x400000 in the buffer shows that the clear
      // value was stored and not the rectangle's own depth. The other run draws at 0.25, which
      // converts to the same 0x400000, so one expected depth serves each run.
      s.z = clear ? 0.0f : 0.25f;
      // Depth-stencil state and the stencil reference in dynamic state; the buffers.
      s.extra = [v, run](gpu &mem, std::vector<uint32_t> &b) {
         // The two generations have separate struct types whose fields share names, so a generic
         // lambda fills both sets. It may touch just the fields that exist in both. The structs
         // come by value, which lets a caller set a field of one generation beforehand.
         const auto pack = [&](auto ds, auto ds_pack, auto cc, auto cc_pack, auto dsp, auto dsp_pack, uint32_t dsp_n,
                               auto ccp, auto ccp_pack, uint32_t ccp_n, auto db, auto db_pack, uint32_t db_n, auto sb,
                               auto sb_pack, uint32_t sb_n, auto cp, auto cp_pack, uint32_t cp_n) {
            ds.stencil_test_enable = true;
            ds.stencil_test_function = 0;
            ds.stencil_pass_depth_pass_op = run.op;
            ds.stencil_buffer_write_enable = true;
            ds.stencil_write_mask = 0x0f;
            ds.depth_buffer_write_enable = true;
            // The state structs are packed straight into dynamic state memory, while the batch
            // carries pointer packets holding their offsets from DYNAMIC. 0x900 and 0x940 are 64
            // bytes apart; each offset must match the one in its pointer packet below.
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
            // The stencil packet's own enable bit is set here and not in the lambda, because the
            // generation 7 call passes its packet without one.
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
      // The shader emitter is empty because s.ps is false: the rectangle has no pixel shader to
      // write.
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
            // The operation works on the whole byte and the write mask then picks the low four
            // bits. A stored 0x3c becomes 0x35 under replace and 0x3d under increment; a stored
            // 0x3f increments to 0x40, of which the low bits leave 0x30, so the carry does not
            // reach the high bits.
            st = (uint8_t)((st & 0xf0) | ((run.op == 2 ? 0xa5 : st + 1) & 0x0f));
         }
      }
      const uint8_t *got = r.rt();
      for (uint32_t i = 0; i < TARGET_BYTES; i++)
         ASSERT_EQ(got[i], want[i]) << (clear ? "depth clear" : "depth writes") << ", byte " << i;
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, KorvaSimDepthDraws, testing::Values(70, 75),
                         [](const testing::TestParamInfo<int> &i) { return "gfx" + std::to_string(i.param); });

// Rectangles tested pixel by pixel on every generation, through the state each lays out
// (DEPTH_STENCIL_STATE and COLOR_CALC_STATE on generations 7 and 7.5, 3DSTATE_WM_DEPTH_STENCIL
// on 8): the depth and stencil buffers start as a byte pattern, so every pixel meets other
// stored values, and the host works out each pixel's outcome by Vulkan's rules. With a pixel
// shader only the passing pixels take its colour.
struct tested_case {
   // The rows of tested_cases fill these fields by position and leave off trailing ones, so a new
   // field belongs at the end with a default; put elsewhere it would shift the values of every
   // row.
   const char *what;
   uint32_t format, bpp; // the depth-buffer format code and its bytes a texel
   vk_compare depth_compare;
   bool depth_write;
   bool stencil_test;
   vk_compare stencil_compare;
   vk_stencil_op fail, depth_fail, pass;
   // Both masks follow Vulkan's meaning: test_mask applies to the reference and the stored value
   // before they are compared, write_mask to the bits the operation may change.
   uint8_t test_mask, write_mask, reference;
   // The rectangle's depth before any clamping; some rows put it outside 0 to 1 and rely on the
   // depth range to bring it back.
   float z;
   bool ps;
   uint32_t layer; // the depth buffer's minimum array element (generation 8)
   // Infinite limits mean that no range is given: depth_range then emits nothing, and the clamp in
   // incoming_depth changes nothing.
   float depth_min = -INFINITY, depth_max = INFINITY; // the viewport's depth range, when given
   // NAN stands for no computed depth, so it has to be tested with isnan; a comparison with NAN is
   // false even against itself.
   float shader_z = NAN; // the depth the pixel shader computes, when it computes one
   bool early = false;   // the tests come before the pixel shader (its depth plays no part)
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages in
// place of the struct's raw bytes.
void PrintTo(const tested_case &c, std::ostream *os)
{
   *os << c.what;
}

// The colour target occupies the start of the target memory in these draws, so depth moves up by
// 0x20000. Two layers of the widest format end at row 104, which takes four rows of two tiles, or
// 32 KiB, well below the stencil buffer.
constexpr uint64_t TESTED_DEPTH = TARGET + 0x20000, TESTED_STENCIL = TARGET + 0x40000;
// Rows from one layer to the next. 64 is a whole number of Y tiles (32 rows) and of W tiles (64
// rows), so layer 1 starts on a fresh tile in both buffers and its rows can be found by adding 64
// to y.
constexpr uint32_t QPITCH_ROWS = 64;

// Fills and emits what the generations have in common: the stencil reference and the two buffer
// packets. The struct types are deduced from the arguments, and fields that one generation alone
// needs are set by the caller before the structs are passed in by value.
template <typename DB, typename SB, typename CC, typename CCP>
void tested_buffers(gpu &mem, std::vector<uint32_t> &b, const tested_case &c, DB db, void (*db_pack)(const korva_pack_ctx *, uint32_t *, const DB *),
                    uint32_t db_n, SB sb, void (*sb_pack)(const korva_pack_ctx *, uint32_t *, const SB *), uint32_t sb_n, CC cc,
                    void (*cc_pack)(const korva_pack_ctx *, uint32_t *, const CC *), CCP ccp, void (*ccp_pack)(const korva_pack_ctx *, uint32_t *, const CCP *),
                    uint32_t ccp_n)
{
   cc.stencil_reference_value = c.reference;
   // The back reference is the complement of the front one, for example 0x7f against 0x80, so
   // taking the wrong one would show in the stored stencil or in the test's outcome.
   cc.backface_stencil_reference_value = (uint8_t)~c.reference;
   cc_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + 0x940), &cc);
   ccp.color_calc_state_pointer = 0x940;
   emit(b, ccp, ccp_pack, ccp_n);
   db.surface_type = 1;
   db.surface_format = c.format;
   db.surface_pitch = DEPTH_PITCH - 1;
   db.surface_base_address = {nullptr, TESTED_DEPTH};
   // The buffer's write enables come from the same flags as those in tested_state, so the two
   // places that can turn writes off agree.
   db.depth_write_enable = c.depth_write;
   db.stencil_write_enable = c.stencil_test;
   db.width = W - 1;
   db.height = H - 1;
   // Like the width and height, the depth is stored less one: two layers, enough for the case that
   // draws into layer 1.
   db.depth = 1;
   db.minimum_array_element = c.layer;
   emit(b, db, db_pack, db_n);
   sb.surface_pitch = STENCIL_PITCH - 1;
   sb.surface_base_address = {nullptr, TESTED_STENCIL};
   emit(b, sb, sb_pack, sb_n);
}

// Fills the depth and stencil tests from a case. One template serves the three struct types
// because their fields share names, wherever each generation puts the bits. The Vulkan enumerators
// go through lookup tables, as the hardware numbers its comparisons and operations in its own way.
template <typename DS> void tested_state(DS *ds, const tested_case &c)
{
   ds->depth_test_enable = true;
   ds->depth_test_function = hw_compare[c.depth_compare];
   ds->depth_buffer_write_enable = c.depth_write;
   ds->stencil_test_enable = c.stencil_test;
   ds->stencil_buffer_write_enable = c.stencil_test;
   ds->double_sided_stencil_enable = true; // rectangles face the front: the back state plays no part
   ds->stencil_test_function = hw_compare[c.stencil_compare];
   ds->stencil_fail_op = hw_stencil_op[c.fail];
   ds->stencil_pass_depth_fail_op = hw_stencil_op[c.depth_fail];
   ds->stencil_pass_depth_pass_op = hw_stencil_op[c.pass];
   ds->stencil_test_mask = c.test_mask;
   ds->stencil_write_mask = c.write_mask;
   // A back state that would make itself seen: its test fails for each pixel and its fail
   // operation zeroes the whole stencil byte, so using it by mistake spoils the expected image.
   ds->backface_stencil_test_function = hw_compare[NEVER];
   ds->backface_stencil_fail_op = hw_stencil_op[ZERO];
   ds->backface_stencil_test_mask = 0xff;
   ds->backface_stencil_write_mask = 0xff;
}

// The viewport's depth range: CC_VIEWPORT and its pointer, alike on every generation.
template <typename CCV, typename P>
void depth_range(gpu &mem, std::vector<uint32_t> &b, const tested_case &c, void (*ccv_pack)(const korva_pack_ctx *, uint32_t *, const CCV *),
                 void (*p_pack)(const korva_pack_ctx *, uint32_t *, const P *), uint32_t p_n)
{
   // Without a range there is no viewport to point at, so neither the state nor its pointer is
   // written.
   if (std::isinf(c.depth_min) && std::isinf(c.depth_max))
      return;
   CCV ccv;
   ccv.minimum_depth = c.depth_min;
   ccv.maximum_depth = c.depth_max;
   ccv_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + 0x980), &ccv);
   P p;
   p.cc_viewport_pointer = 0x980;
   emit(b, p, p_pack, p_n);
}

// Emits a case's whole depth and stencil state for one generation, and is the hook each tested
// draw installs as s.extra. The offsets 0x900, 0x940 and 0x980 in dynamic state belong to the
// depth-stencil state, the colour calculator state and the viewport.
void emit_tested_state(int v, const tested_case &c, gpu &mem, std::vector<uint32_t> &b)
{
   if (v == 80)
      depth_range(mem, b, c, gfx8_CC_VIEWPORT_pack, gfx8_3DSTATE_VIEWPORT_STATE_POINTERS_CC_pack,
                  gfx8_3DSTATE_VIEWPORT_STATE_POINTERS_CC_length);
   else if (v == 75)
      depth_range(mem, b, c, gfx75_CC_VIEWPORT_pack, gfx75_3DSTATE_VIEWPORT_STATE_POINTERS_CC_pack,
                  gfx75_3DSTATE_VIEWPORT_STATE_POINTERS_CC_length);
   else
      depth_range(mem, b, c, gfx7_CC_VIEWPORT_pack, gfx7_3DSTATE_VIEWPORT_STATE_POINTERS_CC_pack,
                  gfx7_3DSTATE_VIEWPORT_STATE_POINTERS_CC_length);
   if (v == 80) {
      gfx8_3DSTATE_WM_DEPTH_STENCIL ds;
      // On generation 8 the tests travel in the batch itself; the other two branches pack the same
      // fields into dynamic state and emit a pointer to them.
      tested_state(&ds, c);
      emit(b, ds, gfx8_3DSTATE_WM_DEPTH_STENCIL_pack, gfx8_3DSTATE_WM_DEPTH_STENCIL_length);
      gfx8_3DSTATE_DEPTH_BUFFER db;
      // The layer spacing is set before the shared code takes its copy, since the older
      // generations' packets are passed without it. Both buffers need the same 64 rows, because
      // the expected image offsets depth and stencil alike.
      db.surface_qpitch = QPITCH_ROWS / 4;
      gfx8_3DSTATE_STENCIL_BUFFER sb;
      sb.stencil_buffer_enable = true;
      sb.surface_qpitch = QPITCH_ROWS / 4;
      gfx8_3DSTATE_CC_STATE_POINTERS ccp;
      // Generation 8's pointer packet carries a valid bit that goes with the new address.
      ccp.color_calc_state_pointer_valid = true;
      tested_buffers(mem, b, c, db, gfx8_3DSTATE_DEPTH_BUFFER_pack, gfx8_3DSTATE_DEPTH_BUFFER_length, sb,
                     gfx8_3DSTATE_STENCIL_BUFFER_pack, gfx8_3DSTATE_STENCIL_BUFFER_length, gfx8_COLOR_CALC_STATE{},
                     gfx8_COLOR_CALC_STATE_pack, ccp, gfx8_3DSTATE_CC_STATE_POINTERS_pack, gfx8_3DSTATE_CC_STATE_POINTERS_length);
   } else if (v == 75) {
      gfx75_DEPTH_STENCIL_STATE ds;
      tested_state(&ds, c);
      gfx75_DEPTH_STENCIL_STATE_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + 0x900), &ds);
      gfx75_3DSTATE_DEPTH_STENCIL_STATE_POINTERS dsp;
      dsp.pointer_to_depth_stencil_state = 0x900;
      emit(b, dsp, gfx75_3DSTATE_DEPTH_STENCIL_STATE_POINTERS_pack, gfx75_3DSTATE_DEPTH_STENCIL_STATE_POINTERS_length);
      gfx75_3DSTATE_STENCIL_BUFFER sb;
      sb.stencil_buffer_enable = true;
      tested_buffers(mem, b, c, gfx75_3DSTATE_DEPTH_BUFFER{}, gfx75_3DSTATE_DEPTH_BUFFER_pack,
                     gfx75_3DSTATE_DEPTH_BUFFER_length, sb, gfx75_3DSTATE_STENCIL_BUFFER_pack,
                     gfx75_3DSTATE_STENCIL_BUFFER_length, gfx75_COLOR_CALC_STATE{}, gfx75_COLOR_CALC_STATE_pack,
                     gfx75_3DSTATE_CC_STATE_POINTERS{}, gfx75_3DSTATE_CC_STATE_POINTERS_pack,
                     gfx75_3DSTATE_CC_STATE_POINTERS_length);
   } else {
      gfx7_DEPTH_STENCIL_STATE ds;
      tested_state(&ds, c);
      gfx7_DEPTH_STENCIL_STATE_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + 0x900), &ds);
      gfx7_3DSTATE_DEPTH_STENCIL_STATE_POINTERS dsp;
      dsp.pointer_to_depth_stencil_state = 0x900;
      emit(b, dsp, gfx7_3DSTATE_DEPTH_STENCIL_STATE_POINTERS_pack, gfx7_3DSTATE_DEPTH_STENCIL_STATE_POINTERS_length);
      tested_buffers(mem, b, c, gfx7_3DSTATE_DEPTH_BUFFER{}, gfx7_3DSTATE_DEPTH_BUFFER_pack,
                     gfx7_3DSTATE_DEPTH_BUFFER_length, gfx7_3DSTATE_STENCIL_BUFFER{}, gfx7_3DSTATE_STENCIL_BUFFER_pack,
                     gfx7_3DSTATE_STENCIL_BUFFER_length, gfx7_COLOR_CALC_STATE{}, gfx7_COLOR_CALC_STATE_pack,
                     gfx7_3DSTATE_CC_STATE_POINTERS{}, gfx7_3DSTATE_CC_STATE_POINTERS_pack,
                     gfx7_3DSTATE_CC_STATE_POINTERS_length);
   }
}

// The incoming depth in the buffer's format, as Vulkan converts it after clamping it to the
// viewport's depth range: the float, or the nearest 16- or 24-bit UNORM value.
uint32_t incoming_depth(const tested_case &c)
{
   // The shader's depth replaces the rectangle's unless the tests run early. The two rows with
   // rectangle depth 0.7 and shader depth 0.3 differ in that flag: the late one tests 0.3, the
   // early one 0.7.
   const float from = std::isnan(c.shader_z) || c.early ? c.z : c.shader_z;
   // For example, -0.5 in the range 0.3 to 0.6 becomes 0.3, and 1.5 becomes 0.6.
   const float z = std::min(std::max(from, c.depth_min), c.depth_max);
   if (c.format == 1) {
      uint32_t u;
      memcpy(&u, &z, 4);
      return u;
   }
   // Rounds to nearest, with ties to even in the default rounding mode: 0.5 in D24 is 8388607.5
   // and becomes 8388608. Nothing saturates here, so a UNORM case needs a depth, or a range, that
   // lies within 0 to 1.
   return (uint32_t)lrint(z * (c.format == 5 ? 65535.0 : 16777215.0));
}

// The incoming depth is the left operand, so LESS passes where it is below the stored one. UNORM
// values compare as integers, but floats must be turned back from their bits: -1.0 is 0xbf800000,
// above 0.25's 0x3e800000 as an integer, and the byte pattern may hold negative values or NaN.
bool depth_passes(const tested_case &c, uint32_t in, uint32_t stored)
{
   if (c.format != 1)
      return vk_passes(c.depth_compare, in, stored);
   float a, b;
   memcpy(&a, &in, 4);
   memcpy(&b, &stored, 4);
   return vk_passes(c.depth_compare, a, b);
}

class KorvaSimTestedRects : public testing::TestWithParam<std::tuple<int, tested_case>> {};

// Draws one rectangle and repeats the tests on the host for each pixel, starting from the same
// byte pattern. The comparison covers colour, depth and stencil at once, including the pixels that
// must stay as they were.
TEST_P(KorvaSimTestedRects, EachPixelTakesVulkansOutcome)
{
   const int v = std::get<0>(GetParam());
   const tested_case &c = std::get<1>(GetParam());
   if (c.layer && v != 80)
      GTEST_SKIP() << "layers of depth buffers are placed by Surface QPitch only on generation 8";
   raster_run r;
   r.verx10 = v;
   draw_setup s;
   s.x0 = 5, s.y0 = 3, s.x1 = 50, s.y1 = 30;
   s.ps = c.ps;
   s.z = c.z;
   s.extra = [v, &c](gpu &mem, std::vector<uint32_t> &b) { emit_tested_state(v, c, mem, b); };
   const bool shader_depth = !std::isnan(c.shader_z);
   s.computed_depth = shader_depth ? 1 : 0;
   // Has to agree with incoming_depth, which ignores the shader's depth when the case is early.
   s.early_depth_stencil = c.early ? 2 : 0;
   // The shader writes the constants 1, 2, 3 and 4 as the four channels, the integers the expected
   // colour holds. A channel takes simd / 8 registers, so channel 1 starts at register 21 in SIMD8
   // and at 22 in SIMD16.
   run_draw(r, s, [&c, shader_depth](eu_bench &b, uint32_t simd) {
      for (unsigned k = 0; k < 4; k++)
         pav_eu_emit_mov(&b.p, ud_reg(20 + k * simd / 8, simd), pav_imm_ud(k + 1));
      if (!shader_depth) {
         rt_write(b, simd, 20);
         return;
      }
      // The depth follows the colours.
      uint32_t z;
      memcpy(&z, &c.shader_z, 4);
      pav_eu_emit_mov(&b.p, ud_reg(20 + 4 * simd / 8, simd), pav_imm_ud(z));
      // The message is five values long, four colours and the depth: 5 registers in SIMD8 and 10
      // in SIMD16. The depth therefore has to sit directly behind the colours, at register 24 or
      // 28.
      pav_eu_emit_fb_write(&b.p, pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UD), pav_null_reg(), simd == 16 ? 0 : 4, 0,
                           5 * simd / 8, 0, true, true, false);
   });
   ASSERT_TRUE(r.ok) << c.what << ": " << r.w.error;

   std::vector<uint8_t> want(TARGET_BYTES);
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      want[i] = raster_run::pattern(i);
   // The mask covers the bits of a texel that hold depth. For D24 it leaves out the top byte,
   // which takes no part in the comparison and is kept when depth is written.
   const uint32_t in = incoming_depth(c), mask = c.format == 5 ? 0xffff : c.format == 3 ? 0xffffff : ~0u;
   uint64_t passed = 0;
   for (uint32_t y = 3; y < 30; y++) {
      for (uint32_t x = 5; x < 50; x++) {
         // A layer's rows are found by moving down the surface: pixel (5, 3) of layer 1 is row 67,
         // at 16384 + 564 in the depth buffer and 4096 + 27 in the stencil buffer.
         uint8_t *d = &want[TESTED_DEPTH - TARGET + y_offset(x, y + c.layer * QPITCH_ROWS, c.bpp, DEPTH_PITCH)];
         uint8_t &st = want[TESTED_STENCIL - TARGET + w_offset(x, y + c.layer * QPITCH_ROWS, STENCIL_PITCH)];
         uint32_t stored = 0;
         memcpy(&stored, d, c.bpp);
         // Both outcomes are worked out from the stored values before either is overwritten, since
         // st and d refer to the expected image itself. The casts bring the masked values back
         // from int to bytes.
         const bool stencil_pass =
            !c.stencil_test || vk_passes(c.stencil_compare, (uint8_t)(c.reference & c.test_mask), (uint8_t)(st & c.test_mask));
         const bool depth_pass = depth_passes(c, in, stored & mask);
         if (c.stencil_test) {
            // A failed stencil test picks the fail operation whatever the depth test says. In the
            // masked row (reference 0xa7, masks 0x03 and 0x3c) a stored 0xf3 passes, as its low
            // bits are 3, and replace gives 0xc3 | 0x24 = 0xe7.
            const uint8_t n = vk_stencil(!stencil_pass ? c.fail : !depth_pass ? c.depth_fail : c.pass, st, c.reference);
            st = (uint8_t)((st & ~c.write_mask) | (n & c.write_mask));
         }
         // Depth changes just where both tests pass, while the stencil byte above may change on a
         // failure too.
         if (stencil_pass && depth_pass && c.depth_write) {
            stored = (stored & ~mask) | in;
            memcpy(d, &stored, c.bpp);
         }
         // Counted whether or not the pixel writes anything, so cases without depth writes or a
         // shader are checked as well.
         passed += stencil_pass && depth_pass;
         if (c.ps && stencil_pass && depth_pass) {
            const uint32_t colour[4] = {1, 2, 3, 4};
            memcpy(&want[r.t.offset(x, y)], colour, 16);
         }
      }
   }
   const uint8_t *got = r.rt();
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      ASSERT_EQ(got[i], want[i]) << c.what << ", byte " << i;
   // What an occlusion query counts: the pixels (one sample each) that passed both tests.
   ASSERT_EQ(r.m.draws.size(), 1u);
   EXPECT_EQ(r.m.draws[0].samples_passed, passed) << c.what;
}

// A rectangle whose corners differ in depth, written with the depth test always passing (and
// no pixel shader), stores at each pixel the plane through its corners at the pixel's centre.
class KorvaSimSlopedDepth : public testing::TestWithParam<int> {};

TEST_P(KorvaSimSlopedDepth, RectanglesWriteThePlanesDepth)
{
   const int v = GetParam();
   // The test always passes and stencil is off, so each covered pixel stores its depth. The case's
   // own depth of 0 plays no part, as corner_z gives the depths.
   tested_case c = {"D24 always, sloped", 3, 4, ALWAYS, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0, false, 0};
   raster_run r;
   r.verx10 = v;
   draw_setup s;
   s.x0 = 5, s.y0 = 3, s.x1 = 50, s.y1 = 30;
   s.ps = false;
   // Three corners fix the plane; the fourth, (x1, y0), follows as 0.2 + 0.4 = 0.6. The depths
   // stay between 0.2 and 0.8, so no clamping bends the plane.
   s.corner_z = {0.8f, 0.4f, 0.2f}; // (x1, y1), (x0, y1), (x0, y0)
   s.extra = [v, &c](gpu &mem, std::vector<uint32_t> &b) { emit_tested_state(v, c, mem, b); };
   run_draw(r, s, [](eu_bench &b, uint32_t) { b.end_thread(); });
   ASSERT_TRUE(r.ok) << r.w.error;
   // The first two corners share y1 and differ by 0.4 over 45 pixels; the last two share x0 and
   // differ by 0.2 over 27 rows.
   const double dzdx = (0.8 - 0.4) / 45, dzdy = (0.4 - 0.2) / 27;
   for (uint32_t y = 3; y < 30; y++)
      for (uint32_t x = 5; x < 50; x++) {
         // The half added to x and y moves to the pixel's centre: pixel (5, 3) is half a step in
         // from the corner in each direction, at about 0.20815. The check allows two units of D24,
         // since the draw starts from float corners and the host computes in double.
         const double z = 0.2 + (x + 0.5 - 5) * dzdx + (y + 0.5 - 3) * dzdy;
         uint32_t got = 0;
         memcpy(&got, r.rt() + TESTED_DEPTH - TARGET + y_offset(x, y, 4, DEPTH_PITCH), 4);
         ASSERT_NEAR((double)(got & 0xffffff), z * 16777215.0, 2.0) << "pixel " << x << ", " << y;
      }
   EXPECT_EQ(r.m.draws[0].samples_passed, 45u * 27u);
}

INSTANTIATE_TEST_SUITE_P(Generations, KorvaSimSlopedDepth, testing::Values(70, 75, 80),
                         [](const testing::TestParamInfo<int> &i) { return "gfx" + std::to_string(i.param); });

// A 4-sample draw tests each sample against its own depth and stencil, which the buffers keep
// in their grid of samples (a pixel's samples beside each other in 2x2 blocks of pixels): the
// buffers start as a byte pattern, so a pixel's samples meet different stored values, and each
// takes its own outcome; the depth count counts the samples that passed.
TEST(KorvaSimTestedRectsMultisampled, EachSampleTakesItsOwnOutcome)
{
   const tested_case c = {"D24 less, stencil", 3, 4, LESS, true, true, GREATER, INCREMENT_AND_WRAP, DECREMENT_AND_CLAMP,
                          INVERT, 0xff, 0xff, 0x80, 0.5f, false, 0};
   raster_run r;
   r.verx10 = 80;
   draw_setup s;
   // Four samples double the grid both ways. The 27 columns, rounded up to a 2x2 block, need 56
   // texels, within the 64 that a 256-byte row of D24 or a W tile holds.
   s.x0 = 3, s.y0 = 2, s.x1 = 27, s.y1 = 21;
   s.ps = false;
   s.z = c.z;
   s.extra = [&c](gpu &mem, std::vector<uint32_t> &b) {
      emit_tested_state(80, c, mem, b);
      gfx8_3DSTATE_MULTISAMPLE ms;
      // The field holds the logarithm of the sample count: 2 stands for 4 samples.
      ms.number_of_multisamples = 2;
      emit(b, ms, gfx8_3DSTATE_MULTISAMPLE_pack, gfx8_3DSTATE_MULTISAMPLE_length);
   };
   run_draw(r, s, [](eu_bench &b, uint32_t) { b.end_thread(); });
   ASSERT_TRUE(r.ok) << r.w.error;
   std::vector<uint8_t> want(TARGET_BYTES);
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      want[i] = raster_run::pattern(i);
   const uint32_t in = incoming_depth(c);
   uint64_t passed = 0;
   for (uint32_t y = 2; y < 21; y++)
      for (uint32_t x = 3; x < 27; x++)
         for (uint32_t n = 0; n < 4; n++) {
            uint32_t sx, sy;
            // Turns a pixel and its sample number into a position in the larger grid, after which
            // the sample is addressed like a texel of a single-sampled buffer.
            ksim::eu::interleaved_position(4, x, y, n, &sx, &sy);
            uint8_t *d = &want[TESTED_DEPTH - TARGET + y_offset(sx, sy, 4, DEPTH_PITCH)];
            uint8_t &st = want[TESTED_STENCIL - TARGET + w_offset(sx, sy, STENCIL_PITCH)];
            uint32_t stored = 0;
            memcpy(&stored, d, 4);
            // The case's test and write masks are both 0xff, so they are left out here and in the
            // update below; a case with other masks would need them back.
            const bool stencil_pass = vk_passes(c.stencil_compare, c.reference, st);
            const bool depth_pass = depth_passes(c, in, stored & 0xffffff);
            st = vk_stencil(!stencil_pass ? c.fail : !depth_pass ? c.depth_fail : c.pass, st, c.reference);
            if (stencil_pass && depth_pass) {
               stored = (stored & 0xff000000) | in;
               memcpy(d, &stored, 4);
            }
            passed += stencil_pass && depth_pass;
         }
   // These two bounds keep the test meaningful: of the 24 * 19 * 4 = 1824 samples some must pass
   // and some must fail, or the separate outcomes would not be exercised.
   EXPECT_GT(passed, 0u);
   EXPECT_LT(passed, 24u * 19u * 4u) << "the pattern makes some samples fail";
   const uint8_t *got = r.rt();
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      ASSERT_EQ(got[i], want[i]) << "byte " << i;
   EXPECT_EQ(r.m.draws[0].samples_passed, passed);
}

// The position of a row matters: it gives the test its name, and the memory test below picks rows
// 10 and 18 by index. New rows go at the end. Those two must keep a pixel shader, a stencil test
// and no shader depth, because the memory test's shader writes colours alone.
const tested_case tested_cases[] = {
   {"D24 less, writes", 3, 4, LESS, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.5f, false, 0},
   {"D24 greater or equal", 3, 4, GREATER_OR_EQUAL, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.5f, false, 0},
   {"D24 equal, no writes", 3, 4, EQUAL, false, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.5f, false, 0},
   {"D24 never", 3, 4, NEVER, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.5f, false, 0},
   {"D16 less or equal", 5, 2, LESS_OR_EQUAL, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.3f, false, 0},
   {"D16 not equal", 5, 2, NOT_EQUAL, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.3f, false, 0},
   {"D32 float greater", 1, 4, GREATER, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.25f, false, 0},
   {"D32 float less, stencil", 1, 4, LESS, true, true, GREATER, INCREMENT_AND_WRAP, DECREMENT_AND_CLAMP, INVERT, 0xff, 0xff, 0x80, 0.25f, false, 0},
   {"stencil equal through masks", 3, 4, ALWAYS, false, true, EQUAL, ZERO, KEEP, REPLACE, 0x03, 0x3c, 0xa7, 0.5f, false, 0},
   {"stencil clamps and depth fails", 3, 4, LESS, true, true, LESS_OR_EQUAL, DECREMENT_AND_WRAP, INCREMENT_AND_CLAMP,
    DECREMENT_AND_CLAMP, 0xf0, 0xff, 0x90, 0.5f, false, 0},
   {"stencil not equal, pixel shader colours", 3, 4, GREATER, true, true, NOT_EQUAL, INVERT, ZERO, INCREMENT_AND_CLAMP,
    0x0f, 0xff, 0x05, 0.5f, true, 0},
   {"depth less, pixel shader colours", 5, 2, LESS, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.6f, true, 0},
   {"layer 1, D24 less with stencil", 3, 4, LESS, true, true, ALWAYS, KEEP, ZERO, INCREMENT_AND_WRAP, 0xff, 0x7f, 0, 0.5f, false, 1},
   {"D32 float less, depth clamped up to 0.3", 1, 4, LESS, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, -0.5f, false, 0,
    0.3f, 0.6f},
   {"D24 greater, depth clamped down to 0.6, colours", 3, 4, GREATER, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 1.5f,
    true, 0, 0.3f, 0.6f},
   {"D16 always writing, depth clamped to 0.25", 5, 2, ALWAYS, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.9f, false, 0,
    0.0f, 0.25f},
   {"D24 less, late, the shader's depth 0.3", 3, 4, LESS, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.7f, true, 0,
    -INFINITY, INFINITY, 0.3f},
   {"D24 less, early, the shader's depth left out", 3, 4, LESS, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.7f, true,
    0, -INFINITY, INFINITY, 0.3f, true},
   {"D24 greater, early, stencil and colours", 3, 4, GREATER, true, true, NOT_EQUAL, INVERT, DECREMENT_AND_WRAP, REPLACE, 0x3f,
    0xf3, 0x21, 0.5f, true, 0, -INFINITY, INFINITY, NAN, true},
   {"D32 float, shader depth clamped to 0.6", 1, 4, GREATER_OR_EQUAL, true, false, ALWAYS, KEEP, KEEP, KEEP, 0xff, 0xff, 0, 0.1f,
    true, 0, 0.2f, 0.6f, 0.95f},
};

// Depth or stencil memory that ends inside a thread's pixels: through the memory map, late and
// early tests leave the same buffers and colours before the pixel memory refuses as through the
// reader's calls, and the draw stops with the same error.
TEST(KorvaSimTestedRectsMemory, EndingInsideAThreadStopsAlikeThroughTheMap)
{
   // Row 10 tests late and row 18 early, both with depth, stencil and colours. Two generations,
   // two rows and two cuts make eight runs.
   for (int v : {70, 80})
      for (const tested_case *c : {&tested_cases[10], &tested_cases[18]})
         for (bool stencil_cut : {false, true}) {
            SCOPED_TRACE(std::string(c->what) + " on gfx" + std::to_string(v) + (stencil_cut ? ", stencil cut" : ", depth cut"));
            expect_same_stop_through_the_map(
               v,
               [v, c, stencil_cut](raster_run &, draw_setup &s) {
                  s.x0 = 5, s.y0 = 3, s.x1 = 50, s.y1 = 30;
                  s.ps = c->ps;
                  s.z = c->z;
                  s.early_depth_stencil = c->early ? 2 : 0;
                  s.extra = [v, c](gpu &mem, std::vector<uint32_t> &b) { emit_tested_state(v, *c, mem, b); };
                  // The memory ends four bytes after the start of texel (21, 12): at 0x20000 +
                  // 2756 + 4 for a depth cut, just before texel (22, 12), and at 0x40000 + 1137 +
                  // 4 for a stencil cut. The depth buffer lies below the stencil buffer, so a
                  // stencil cut leaves depth whole.
                  s.target_memory = (uint32_t)(stencil_cut ? TESTED_STENCIL - TARGET + w_offset(21, 12, STENCIL_PITCH)
                                                           : TESTED_DEPTH - TARGET + y_offset(21, 12, c->bpp, DEPTH_PITCH)) +
                                    4;
               },
               [](eu_bench &b, uint32_t simd) {
                  for (unsigned k = 0; k < 4; k++)
                     pav_eu_emit_mov(&b.p, ud_reg(20 + k * simd / 8, simd), pav_imm_ud(k + 1));
                  rt_write(b, simd, 20);
               });
         }
}

INSTANTIATE_TEST_SUITE_P(Generations, KorvaSimTestedRects,
                         testing::Combine(testing::Values(70, 75, 80), testing::ValuesIn(tested_cases)),
                         [](const testing::TestParamInfo<std::tuple<int, tested_case>> &i) {
                            // Combine varies its last generator fastest, so the remainder by the
                            // number of rows is the row itself. With 20 rows, index 47 is row 7 of
                            // the third generation and is named gfx80_case7.
                            return "gfx" + std::to_string(std::get<0>(i.param)) + "_case" + std::to_string(i.index % std::size(tested_cases));
                         });

} // namespace
