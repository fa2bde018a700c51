// The video-engine commands of the three hardware descriptions, packed by the generated packers:
// header dwords and lengths per generation, where the memory-object control values land beside
// the addresses, 32- and 48-bit address forms and the dwords the relocation hook is called for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korva/genxml/gfx75_pack.h"
#include "korva/genxml/gfx7_pack.h"
#include "korva/genxml/gfx8_pack.h"

namespace {

// The relocation hook of a batch: it logs (dword index, delta) and returns the buffer's
// presumed address plus offset and delta, or offset and delta alone without a buffer.
struct reloc_log {
   // The first dword of the packet being built. The hook only receives a raw pointer, so it
   // subtracts this to get a dword index, and it has to be set before the packer runs.
   const uint32_t *base = nullptr;
   // The address the buffer object is assumed to have. Tests for 48-bit forms choose a value above
   // 4 GiB so that the high dword comes out nonzero and a lost upper half shows up.
   uint64_t presumed = 0;
   // One entry per hook call, in call order. Tests index into this list, so the order in which a
   // packer visits its address fields is part of what they check.
   std::vector<std::pair<int, uint64_t>> seen;
};

// Takes the place of a driver's relocation callback. The returned sum is what the expected packets
// show in their address dwords: with presumed 0x00100000, offset 0x1000 and delta 2 it is
// 0x00101002.
uint64_t log_reloc(void *user, uint32_t *location, korva_pack_addr a, uint64_t delta)
{
   reloc_log *log = static_cast<reloc_log *>(user);
   // The delta is logged on its own because it carries the control bits that share a dword with
   // the address. From the packed sum alone, a test could not tell them from a wrong offset.
   log->seen.push_back({int(location - log->base), delta});
   // Without a buffer object the presumed address is left out, so an unset address packs as its
   // delta alone, and an absolute bound such as 0x80000000 passes through unchanged.
   return a.bo ? log->presumed + a.offset + delta : a.offset + delta;
}

// Only the address of this variable matters. The hook merely tests the pointer for null, and
// nothing here reads or writes the integer itself.
int bo_storage;
void *const BO = &bo_storage;

// Builds an address inside the one fake buffer object. All buffers of a packet share the same
// presumed base, so tests give them distinct offsets when they need to tell the slots apart.
korva_pack_addr at(uint64_t offset)
{
   return korva_pack_addr{BO, offset};
}

// The outcome of one packing run, detached from the concrete command struct, so that commands of
// different types and generations can be compared by the same code.
struct packed {
   std::vector<uint32_t> dw;
   std::vector<std::pair<int, uint64_t>> relocs; // only the calls that carried a buffer object
};

// Packs into n dwords followed by a guard dword, through the logging hook.
template <typename T, typename F>
packed pack(const T &v, F fn, uint32_t n, uint64_t presumed)
{
   // Filling with 0xdeadbeef rather than zero serves two ends: the extra dword at index n exposes
   // a write past the end, and a dword inside the packet that the packer skips keeps the pattern
   // and fails the comparison with its expected value.
   std::vector<uint32_t> dw(n + 1, 0xdeadbeef);
   reloc_log log;
   // The pointer stays valid for the whole run because the vector is not resized until after the
   // packer has returned. Growing it earlier could move the storage and spoil every logged index.
   log.base = dw.data();
   log.presumed = presumed;
   const korva_pack_ctx ctx{log_reloc, &log};
   fn(&ctx, dw.data(), &v);
   // This has to come before the resize below, which drops the guard dword. It is a non-fatal
   // check, so the packet contents are still returned and compared after a failure.
   EXPECT_EQ(dw[n], 0xdeadbeefu) << "packer wrote past its packet";
   dw.resize(n);
   packed p{dw, {}};
   // The hook is called for every address field; keep the dwords whose delta it relocated.
   for (const auto &s : log.seen)
      p.relocs.push_back(s);
   return p;
}

// Compares the generated constants only, without packing anything. In this table the low bits of a
// header equal the packet length minus two, for example 0x7002003b with 0x3b = 59 for 61 dwords;
// the one-dword MFX_WAIT has 0 there.
TEST(VideoPackGolden, HeadersAndLengths)
{
   const struct {
      const char *what;
      uint32_t header, length, want_header, want_length;
   } rows[] = {
      {"gfx7 MI_FLUSH_DW", gfx7_MI_FLUSH_DW_header, gfx7_MI_FLUSH_DW_length, 0x13000002, 4},
      {"gfx75 MI_FLUSH_DW", gfx75_MI_FLUSH_DW_header, gfx75_MI_FLUSH_DW_length, 0x13000002, 4},
      {"gfx8 MI_FLUSH_DW", gfx8_MI_FLUSH_DW_header, gfx8_MI_FLUSH_DW_length, 0x13000003, 5},
      {"gfx7 MFX_WAIT", gfx7_MFX_WAIT_header, gfx7_MFX_WAIT_length, 0x68000000, 1},
      {"gfx75 MFX_WAIT", gfx75_MFX_WAIT_header, gfx75_MFX_WAIT_length, 0x68000000, 1},
      {"gfx7 MI_STORE_REGISTER_MEM", gfx7_MI_STORE_REGISTER_MEM_header, gfx7_MI_STORE_REGISTER_MEM_length, 0x12000001, 3},
      {"gfx75 MI_STORE_REGISTER_MEM", gfx75_MI_STORE_REGISTER_MEM_header, gfx75_MI_STORE_REGISTER_MEM_length, 0x12000001, 3},
      {"gfx8 MI_STORE_REGISTER_MEM", gfx8_MI_STORE_REGISTER_MEM_header, gfx8_MI_STORE_REGISTER_MEM_length, 0x12000002, 4},
      {"gfx7 MI_STORE_DATA_IMM", gfx7_MI_STORE_DATA_IMM_header, gfx7_MI_STORE_DATA_IMM_length, 0x10000002, 4},
      {"gfx8 MI_STORE_DATA_IMM", gfx8_MI_STORE_DATA_IMM_header, gfx8_MI_STORE_DATA_IMM_length, 0x10000002, 4},
      {"gfx7 MFX_PIPE_MODE_SELECT", gfx7_MFX_PIPE_MODE_SELECT_header, gfx7_MFX_PIPE_MODE_SELECT_length, 0x70000003, 5},
      {"gfx8 MFX_PIPE_MODE_SELECT", gfx8_MFX_PIPE_MODE_SELECT_header, gfx8_MFX_PIPE_MODE_SELECT_length, 0x70000003, 5},
      {"gfx75 MFX_SURFACE_STATE", gfx75_MFX_SURFACE_STATE_header, gfx75_MFX_SURFACE_STATE_length, 0x70010004, 6},
      {"gfx7 MFX_PIPE_BUF_ADDR_STATE", gfx7_MFX_PIPE_BUF_ADDR_STATE_header, gfx7_MFX_PIPE_BUF_ADDR_STATE_length, 0x70020016, 24},
      {"gfx75 MFX_PIPE_BUF_ADDR_STATE", gfx75_MFX_PIPE_BUF_ADDR_STATE_header, gfx75_MFX_PIPE_BUF_ADDR_STATE_length, 0x7002003b, 61},
      {"gfx8 MFX_PIPE_BUF_ADDR_STATE", gfx8_MFX_PIPE_BUF_ADDR_STATE_header, gfx8_MFX_PIPE_BUF_ADDR_STATE_length, 0x7002003b, 61},
      {"gfx7 MFX_IND_OBJ_BASE_ADDR_STATE", gfx7_MFX_IND_OBJ_BASE_ADDR_STATE_header, gfx7_MFX_IND_OBJ_BASE_ADDR_STATE_length, 0x70030009, 11},
      {"gfx75 MFX_IND_OBJ_BASE_ADDR_STATE", gfx75_MFX_IND_OBJ_BASE_ADDR_STATE_header, gfx75_MFX_IND_OBJ_BASE_ADDR_STATE_length, 0x70030018, 26},
      {"gfx8 MFX_IND_OBJ_BASE_ADDR_STATE", gfx8_MFX_IND_OBJ_BASE_ADDR_STATE_header, gfx8_MFX_IND_OBJ_BASE_ADDR_STATE_length, 0x70030018, 26},
      {"gfx7 MFX_BSP_BUF_BASE_ADDR_STATE", gfx7_MFX_BSP_BUF_BASE_ADDR_STATE_header, gfx7_MFX_BSP_BUF_BASE_ADDR_STATE_length, 0x70040002, 4},
      {"gfx75 MFX_BSP_BUF_BASE_ADDR_STATE", gfx75_MFX_BSP_BUF_BASE_ADDR_STATE_header, gfx75_MFX_BSP_BUF_BASE_ADDR_STATE_length, 0x70040008, 10},
      {"gfx8 MFX_BSP_BUF_BASE_ADDR_STATE", gfx8_MFX_BSP_BUF_BASE_ADDR_STATE_header, gfx8_MFX_BSP_BUF_BASE_ADDR_STATE_length, 0x70040008, 10},
      {"gfx75 MFD_AVC_PICID_STATE", gfx75_MFD_AVC_PICID_STATE_header, gfx75_MFD_AVC_PICID_STATE_length, 0x71250008, 10},
      {"gfx8 MFD_AVC_PICID_STATE", gfx8_MFD_AVC_PICID_STATE_header, gfx8_MFD_AVC_PICID_STATE_length, 0x71250008, 10},
      {"gfx7 MFX_AVC_IMG_STATE", gfx7_MFX_AVC_IMG_STATE_header, gfx7_MFX_AVC_IMG_STATE_length, 0x7100000e, 16},
      {"gfx75 MFX_AVC_IMG_STATE", gfx75_MFX_AVC_IMG_STATE_header, gfx75_MFX_AVC_IMG_STATE_length, 0x7100000f, 17},
      {"gfx8 MFX_AVC_IMG_STATE", gfx8_MFX_AVC_IMG_STATE_header, gfx8_MFX_AVC_IMG_STATE_length, 0x7100000f, 17},
      {"gfx7 MFX_QM_STATE", gfx7_MFX_QM_STATE_header, gfx7_MFX_QM_STATE_length, 0x70070010, 18},
      {"gfx8 MFX_QM_STATE", gfx8_MFX_QM_STATE_header, gfx8_MFX_QM_STATE_length, 0x70070010, 18},
      {"gfx7 MFX_FQM_STATE", gfx7_MFX_FQM_STATE_header, gfx7_MFX_FQM_STATE_length, 0x70080020, 34},
      {"gfx7 MFX_AVC_DIRECTMODE_STATE", gfx7_MFX_AVC_DIRECTMODE_STATE_header, gfx7_MFX_AVC_DIRECTMODE_STATE_length, 0x71020043, 69},
      {"gfx75 MFX_AVC_DIRECTMODE_STATE", gfx75_MFX_AVC_DIRECTMODE_STATE_header, gfx75_MFX_AVC_DIRECTMODE_STATE_length, 0x71020045, 71},
      {"gfx8 MFX_AVC_DIRECTMODE_STATE", gfx8_MFX_AVC_DIRECTMODE_STATE_header, gfx8_MFX_AVC_DIRECTMODE_STATE_length, 0x71020045, 71},
      {"gfx7 MFX_AVC_REF_IDX_STATE", gfx7_MFX_AVC_REF_IDX_STATE_header, gfx7_MFX_AVC_REF_IDX_STATE_length, 0x71040008, 10},
      {"gfx8 MFX_AVC_WEIGHTOFFSET_STATE", gfx8_MFX_AVC_WEIGHTOFFSET_STATE_header, gfx8_MFX_AVC_WEIGHTOFFSET_STATE_length, 0x71050060, 98},
      {"gfx75 MFX_AVC_SLICE_STATE", gfx75_MFX_AVC_SLICE_STATE_header, gfx75_MFX_AVC_SLICE_STATE_length, 0x71030009, 11},
      {"gfx7 MFD_AVC_BSD_OBJECT", gfx7_MFD_AVC_BSD_OBJECT_header, gfx7_MFD_AVC_BSD_OBJECT_length, 0x71280004, 6},
      {"gfx8 MFD_AVC_BSD_OBJECT", gfx8_MFD_AVC_BSD_OBJECT_header, gfx8_MFD_AVC_BSD_OBJECT_length, 0x71280004, 6},
      {"gfx7 MFC_AVC_PAK_OBJECT", gfx7_MFC_AVC_PAK_OBJECT_header, gfx7_MFC_AVC_PAK_OBJECT_length, 0x71490009, 11},
      {"gfx75 MFC_AVC_PAK_OBJECT", gfx75_MFC_AVC_PAK_OBJECT_header, gfx75_MFC_AVC_PAK_OBJECT_length, 0x7149000a, 12},
      {"gfx8 MFC_AVC_PAK_OBJECT", gfx8_MFC_AVC_PAK_OBJECT_header, gfx8_MFC_AVC_PAK_OBJECT_length, 0x7149000a, 12},
      {"gfx8 MFX_PAK_INSERT_OBJECT", gfx8_MFX_PAK_INSERT_OBJECT_header, gfx8_MFX_PAK_INSERT_OBJECT_length, 0x70480000, 2},
   };
   // The name is streamed into both checks because the loop gives each row the same source line. A
   // mismatch does not stop the loop, so one run reports all wrong rows.
   for (const auto &r : rows) {
      EXPECT_EQ(r.header, r.want_header) << r.what;
      EXPECT_EQ(r.length, r.want_length) << r.what;
   }
}

// One row of a table-driven test: how to build the packet, the dwords it must consist of and the
// hook calls it must cause.
struct golden {
   const char *what;
   // A function object without arguments hides the command type from the table. Each lambda fills
   // its own struct, and the packing happens only when check() calls it.
   std::function<packed()> make;
   std::vector<uint32_t> expected;
   std::vector<std::pair<int, uint64_t>> relocs; // (dword, delta) of every address field
};

// Compares whole vectors, so a wrong packet length, a stray bit in a dword meant to be zero and a
// missing, extra or reordered hook call all fail.
void check(const golden &g)
{
   const packed p = g.make();
   EXPECT_EQ(p.dw, g.expected) << g.what;
   EXPECT_EQ(p.relocs, g.relocs) << g.what;
}

// Spares long packets their trailing zeros. The size n must be at least the length of head,
// because resize would otherwise cut expected dwords off the end.
std::vector<uint32_t> zeros_then(std::vector<uint32_t> head, size_t n)
{
   head.resize(n, 0);
   return head;
}

// Covers the small commands around a decode or encode. The rows pair generations because a 48-bit
// address takes a second dword, which either lengthens the packet or uses up a dword that was
// spare before.
TEST(VideoPackGolden, MiAndSynchronisation)
{
   const golden rows[] = {
      {"gfx7 MI_FLUSH_DW decode start",
       [] {
          gfx7_MI_FLUSH_DW v;
          // The flag is bit 7 of the header dword itself: 0x13000002 becomes 0x13000082. The
          // packer therefore has to merge fields into dword 0 and not just store the constant
          // header.
          v.video_pipeline_cache_invalidate = true;
          return pack(v, gfx7_MI_FLUSH_DW_pack, 4, 0);
       },
       {0x13000082, 0, 0, 0},
       {{1, 0}}},
      {"gfx8 MI_FLUSH_DW decode start",
       [] {
          gfx8_MI_FLUSH_DW v;
          // No address is set here, yet a hook call for dword 1 is expected. With no buffer object
          // and a zero delta the hook returns 0, which leaves both address dwords empty.
          v.video_pipeline_cache_invalidate = true;
          return pack(v, gfx8_MI_FLUSH_DW_pack, 5, 0);
       },
       {0x13000083, 0, 0, 0, 0},
       {{1, 0}}},
      {"gfx75 MI_FLUSH_DW feedback write",
       [] {
          gfx75_MI_FLUSH_DW v;
          // The value 1 lands at bit 14 of the header, giving 0x13004002 in place of 0x13000002.
          v.post_sync_operation = 1;
          v.address = at(0x48);
          // Eight distinct bytes make the split visible: the low half 0x55667788 goes into dword 2
          // and the high half 0x11223344 into dword 3.
          v.immediate_data = 0x1122334455667788ull;
          return pack(v, gfx75_MI_FLUSH_DW_pack, 4, 0x00ab0000);
       },
       {0x13004002, 0x00ab0048, 0x55667788, 0x11223344},
       {{1, 0}}},
      {"gfx8 MI_FLUSH_DW feedback write above 4 GiB",
       [] {
          gfx8_MI_FLUSH_DW v;
          v.post_sync_operation = 1;
          v.address = at(0x18);
          v.immediate_data = 7;
          // The presumed address is 0x1234560000. Adding 0x18 gives 0x1234560018, packed as
          // 0x34560018 in dword 1 and 0x12 in dword 2, which moves the immediate data to dwords 3
          // and 4. The hook is still called just once, for the low dword.
          return pack(v, gfx8_MI_FLUSH_DW_pack, 5, 0x0001234560000ull);
       },
       {0x13004003, 0x34560018, 0x12, 7, 0},
       {{1, 0}}},
      {"gfx8 MI_FLUSH_DW plain", [] { return pack(gfx8_MI_FLUSH_DW{}, gfx8_MI_FLUSH_DW_pack, 5, 0); },
       {0x13000003, 0, 0, 0, 0},
       {{1, 0}}},
      {"gfx7 MFX_WAIT",
       [] {
          gfx7_MFX_WAIT v;
          v.mfx_sync_control_flag = true;
          return pack(v, gfx7_MFX_WAIT_pack, 1, 0);
       },
       {0x68000100},
       {}},
      {"gfx75 MI_STORE_REGISTER_MEM of the bitstream byte count",
       [] {
          gfx75_MI_STORE_REGISTER_MEM v;
          // The register number comes from the generated header, while the expected dword spells
          // out 0x128a0, so this row also pins the generated constant.
          v.register_address = gfx75_MFC_BITSTREAM_BYTECOUNT_FRAME_num;
          v.memory_address = at(0x10);
          return pack(v, gfx75_MI_STORE_REGISTER_MEM_pack, 3, 0x00ab0000);
       },
       {0x12000001, 0x128a0, 0x00ab0010},
       {{2, 0}}},
      {"gfx8 MI_STORE_REGISTER_MEM of the bitstream byte count",
       [] {
          gfx8_MI_STORE_REGISTER_MEM v;
          v.register_address = gfx8_MFC_BITSTREAM_BYTECOUNT_FRAME_num;
          v.memory_address = at(0x10);
          // The high dword 0xffff has all sixteen upper bits of a 48-bit address set, so a packer
          // that cut the address short would change dword 3.
          return pack(v, gfx8_MI_STORE_REGISTER_MEM_pack, 4, 0x0000ffff00000000ull);
       },
       {0x12000002, 0x128a0, 0x10, 0xffff},
       {{2, 0}}},
      {"gfx7 MI_STORE_DATA_IMM of one dword",
       [] {
          gfx7_MI_STORE_DATA_IMM v;
          // On generation 7 dword 1 stays zero and the address sits in dword 2. The generation 8
          // row below has the same header and length, but its address fills dwords 1 and 2.
          v.address = at(0x20);
          v.immediate_data = 0;
          return pack(v, gfx7_MI_STORE_DATA_IMM_pack, 4, 0x00ab0000);
       },
       {0x10000002, 0, 0x00ab0020, 0},
       {{2, 0}}},
      {"gfx8 MI_STORE_DATA_IMM of one dword",
       [] {
          gfx8_MI_STORE_DATA_IMM v;
          v.address = at(0x20);
          v.immediate_data = 0x55;
          // A base of exactly 4 GiB makes the two halves easy to tell apart: dword 1 holds only
          // the offset 0x20 and dword 2 only the carry 1.
          return pack(v, gfx8_MI_STORE_DATA_IMM_pack, 4, 0x0000000100000000ull);
       },
       {0x10000002, 0x20, 0x1, 0x55},
       {{1, 0}}},
   };
   for (const auto &g : rows)
      check(g);
}

// Neither command has an address field that goes through the hook, so the expected call lists are
// empty and the presumed address passed to pack() plays no part.
TEST(VideoPackGolden, PipeModeAndSurface)
{
   const golden rows[] = {
      {"gfx7 MFX_PIPE_MODE_SELECT decode",
       [] {
          gfx7_MFX_PIPE_MODE_SELECT v;
          // Dword 1 is the sum of the three fields: standard 2 in the low bits, post-deblocking
          // output as 0x200 and the short format mode as 0x20000, together 0x00020202.
          v.standard_select = 2;
          v.post_deblocking_output_enable = true;
          v.decoder_short_format_mode = 1;
          return pack(v, gfx7_MFX_PIPE_MODE_SELECT_pack, 5, 0);
       },
       {0x70000003, 0x00020202, 0, 0, 0},
       {}},
      {"gfx8 MFX_PIPE_MODE_SELECT encode",
       [] {
          gfx8_MFX_PIPE_MODE_SELECT v;
          v.standard_select = 2;
          // Adds 0x10 to dword 1. With standard 2, the pre-deblocking and stream-out flags as
          // 0x500 together and the format mode as 0x20000, the result is 0x00020512.
          v.codec_select = 1;
          v.pre_deblocking_output_enable = true;
          v.stream_out_enable = true;
          v.decoder_short_format_mode = 1;
          return pack(v, gfx8_MFX_PIPE_MODE_SELECT_pack, 5, 0);
       },
       {0x70000003, 0x00020512, 0, 0, 0},
       {}},
      {"gfx75 MFX_SURFACE_STATE of a tiled 1920x1088 picture",
       [] {
          gfx75_MFX_SURFACE_STATE v;
          // Width, height and pitch are stored minus one: 1919 stands for 1920 pixels, 16 * 68 - 1
          // = 1087 for 1088 lines and 2047 for a pitch of 2048. The packer writes the fields as
          // given, so the caller must subtract.
          v.width = 1919;
          v.height = 16 * 68 - 1;
          v.tile_walk = 1;
          // Tiling takes two bits of dword 3, the walk in bit 0 and this flag in bit 1, hence the
          // 3 at the end of 0x48000003. The linear picture below sets the walk alone and ends in
          // 1.
          v.tiled_surface = true;
          v.surface_pitch = 2047;
          v.interleave_chroma = true;
          // Format 4 in the top four bits gives 0x40000000, and the interleave flag adds
          // 0x08000000. Together they make the 0x48 at the top of dword 3.
          v.surface_format = 4;
          v.y_offset_for_u_cb = 1088;
          return pack(v, gfx75_MFX_SURFACE_STATE_pack, 6, 0);
       },
       {0x70010004, 0, (1919u << 4) | (1087u << 18), 0x48000003u | (2047u << 3), 1088, 0},
       {}},
      {"gfx8 MFX_SURFACE_STATE of a linear picture with the largest chroma offset",
       [] {
          gfx8_MFX_SURFACE_STATE v;
          v.width = 63;
          v.height = 63;
          v.tile_walk = 1;
          v.surface_pitch = 63;
          v.interleave_chroma = true;
          v.surface_format = 4;
          // Fifteen set bits, which must reach dword 4 whole and without spilling into a
          // neighbouring field.
          v.y_offset_for_u_cb = 0x7fff;
          return pack(v, gfx8_MFX_SURFACE_STATE_pack, 6, 0);
       },
       {0x70010004, 0, (63u << 4) | (63u << 18), 0x48000001u | (63u << 3), 0x7fff, 0},
       {}},
   };
   for (const auto &g : rows)
      check(g);
}

// The decode's buffer addresses: the target, the two row stores and reference 0, with the cache
// control of each generation; a slot without buffer object keeps its control bits.
TEST(VideoPackGolden, PipeBufferAddresses)
{
   {
      gfx7_MFX_PIPE_BUF_ADDR_STATE v;
      v.post_deblocking_destination_address = at(0x1000);
      v.post_deblocking_destination_cacheability_control = 2;
      v.intra_row_store_scratch_buffer_address = at(0x2000);
      v.intra_row_store_scratch_buffer_cacheability_control = 2;
      v.deblocking_filter_row_store_scratch_buffer_address = at(0x3000);
      v.deblocking_filter_row_store_scratch_buffer_cacheability_control = 2;
      v.reference_picture_address[0] = at(0x4000);
      v.reference_picture_cacheability_control[0] = 2;
      // On generation 7 each slot is one dword and the control value sits in the low bits of the
      // address. The target becomes 0x00100000 + 0x1000 + 2 = 0x00101002.
      const packed p = pack(v, gfx7_MFX_PIPE_BUF_ADDR_STATE_pack, 24, 0x00100000);
      std::vector<uint32_t> want(24, 0);
      want[0] = 0x70020016;
      want[2] = 0x00101002;
      want[5] = 0x00102002;
      want[6] = 0x00103002;
      want[7] = 0x00104002;
      EXPECT_EQ(p.dw, want);
      // Every slot's address field is handed to the hook, in dword order, with its control bits.
      ASSERT_EQ(p.relocs.size(), 23u);
      // The slots fill dwords 1 to 23 without gaps, so hook call i belongs to dword i + 1: call 1
      // is dword 2 and call 6 is dword 7, the first reference picture.
      EXPECT_EQ(p.relocs[1], (std::pair<int, uint64_t>{2, 2}));
      EXPECT_EQ(p.relocs[6], (std::pair<int, uint64_t>{7, 2}));
      EXPECT_EQ(p.relocs[22].first, 23);
   }
   {
      gfx75_MFX_PIPE_BUF_ADDR_STATE v;
      const uint32_t mocs = 5;
      v.pre_deblocking_destination_mocs = mocs;
      v.post_deblocking_destination_address = at(0x1000);
      v.post_deblocking_destination_mocs = mocs;
      v.original_uncompressed_picture_source_mocs = mocs;
      v.stream_out_data_destination_mocs = mocs;
      v.intra_row_store_scratch_buffer_address = at(0x2000);
      v.intra_row_store_scratch_buffer_mocs = mocs;
      v.deblocking_filter_row_store_scratch_address = at(0x3000);
      v.deblocking_filter_row_store_scratch_mocs = mocs;
      v.reference_picture_address[2] = at(0x4000);
      // A value other than the common 5 shows that on this generation every reference has its own
      // MOCS, and that entry 2 does not pick up a neighbour's.
      v.reference_picture_mocs[2] = 3;
      v.mb_status_buffer_mocs = mocs;
      v.mb_ildb_stream_out_buffer_mocs = mocs;
      const packed p = pack(v, gfx75_MFX_PIPE_BUF_ADDR_STATE_pack, 61, 0x00100000);
      std::vector<uint32_t> want(61, 0);
      want[0] = 0x7002003b;
      want[1] = 5; // no buffer: the MOCS alone
      want[4] = 0x00101005;
      want[7] = 5;
      want[10] = 5;
      want[13] = 0x00102005;
      want[16] = 0x00103005;
      // The first six slots are three dwords apart, from dword 1 to 16. The references follow from
      // dword 19 at two dwords each, so entry 2 is at 19 + 2 * 2 = 23.
      want[19 + 2 * 2] = 0x00104003;
      want[52] = 5;
      want[55] = 5;
      EXPECT_EQ(p.dw, want);
      ASSERT_EQ(p.relocs.size(), 25u);
      EXPECT_EQ(p.relocs[1], (std::pair<int, uint64_t>{4, 5}));
      // Call 8 is the third reference: calls 0 to 5 are the single slots before the references and
      // call 6 is dword 19. Six slots, sixteen references and three slots after them make the 25
      // calls.
      EXPECT_EQ(p.relocs[8], (std::pair<int, uint64_t>{23, 3}));
      EXPECT_EQ(p.relocs[24].first, 58);
   }
   {
      gfx8_MFX_PIPE_BUF_ADDR_STATE v;
      const uint32_t mocs = 0x78;
      v.pre_deblocking_destination_mocs = mocs;
      v.post_deblocking_destination_address = at(0x1000);
      v.post_deblocking_destination_mocs = mocs;
      v.original_uncompressed_picture_source_mocs = mocs;
      v.stream_out_data_destination_mocs = mocs;
      // Despite the suffix, this field takes the complete address. Its low half is expected in
      // dword 13 and its high half in dword 14, just like the fields without the suffix.
      v.intra_row_store_scratch_buffer_address_high = at(0x2000);
      v.intra_row_store_scratch_buffer_mocs = mocs;
      v.deblocking_filter_row_store_scratch_address_high = at(0x3000);
      v.deblocking_filter_row_store_scratch_mocs = mocs;
      v.reference_picture_address[15] = at(0x4000);
      // One value covers all sixteen references on this generation. It appears once, in dword 51
      // behind the last entry, and not beside each address.
      v.reference_picture_mocs = mocs;
      v.mb_status_buffer_mocs = mocs;
      v.mb_ildb_stream_out_buffer_mocs = mocs;
      // The base uses all sixteen bits of the high dword, so each slot with a buffer must show
      // 0xffff right after its low dword. Slots without one must show 0 there.
      const packed p = pack(v, gfx8_MFX_PIPE_BUF_ADDR_STATE_pack, 61, 0xffff00100000ull);
      std::vector<uint32_t> want(61, 0);
      want[0] = 0x7002003b;
      for (int d : {3, 6, 9, 12, 15, 18, 51, 54, 57})
         want[d] = mocs;
      want[4] = 0x00101000;
      want[5] = 0xffff;
      want[13] = 0x00102000;
      want[14] = 0xffff;
      want[16] = 0x00103000;
      want[17] = 0xffff;
      // The last reference fills dwords 49 and 50, directly before the shared MOCS in dword 51, so
      // an entry stride that was off by one would collide with it.
      want[19 + 2 * 15] = 0x00104000;
      want[20 + 2 * 15] = 0xffff;
      EXPECT_EQ(p.dw, want);
      // No control bits share a gfx8 address dword: every delta is 0.
      ASSERT_EQ(p.relocs.size(), 25u);
      EXPECT_EQ(p.relocs[1], (std::pair<int, uint64_t>{4, 0}));
      // Six calls for the slots before the references plus index 15 is call 21, the low dword of
      // the last reference.
      EXPECT_EQ(p.relocs[6 + 15], (std::pair<int, uint64_t>{49, 0}));
   }
}

// Each indirect object has a base address and an upper bound, and both go through the hook. The
// rows show that a bound given as a plain number must survive that call unchanged.
TEST(VideoPackGolden, IndirectObjectsAndBitstreamBuffers)
{
   const golden rows[] = {
      {"gfx7 MFX_IND_OBJ_BASE_ADDR_STATE decode",
       [] {
          gfx7_MFX_IND_OBJ_BASE_ADDR_STATE v;
          v.mfx_indirect_bitstream_object_address = at(0x3000);
          v.mfx_indirect_bitstream_object_cacheability_control = 2;
          // The null buffer object makes this an absolute limit. The hook returns 0x80000000
          // without adding the presumed 0x00200000 that the base address in the dword before it
          // receives.
          v.mfx_indirect_bitstream_object_access_upper_bound = korva_pack_addr{nullptr, 0x80000000};
          return pack(v, gfx7_MFX_IND_OBJ_BASE_ADDR_STATE_pack, 11, 0x00200000);
       },
       {0x70030009, 0x00203002, 0x80000000, 0, 0, 0, 0, 0, 0, 0, 0},
       {{1, 2}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}},
      {"gfx75 MFX_IND_OBJ_BASE_ADDR_STATE decode",
       [] {
          gfx75_MFX_IND_OBJ_BASE_ADDR_STATE v;
          v.mfx_indirect_bitstream_object_address = at(0x3000);
          v.mfx_indirect_bitstream_object_mocs = 5;
          // On this generation an object's group spans five dwords: the base with its MOCS comes
          // first and the bound three dwords later. The bound of the first object is therefore in
          // dword 4, and the next object's base in dword 6.
          v.mfx_indirect_bitstream_object_access_upper_bound = korva_pack_addr{nullptr, 0x80000000};
          v.mfx_indirect_mv_object_mocs = 5;
          v.mfd_indirect_it_coeff_object_mocs = 5;
          v.mfd_indirect_it_dblk_object_mocs = 5;
          v.mfc_indirect_pak_bse_object_mocs = 5;
          return pack(v, gfx75_MFX_IND_OBJ_BASE_ADDR_STATE_pack, 26, 0x00200000);
       },
       zeros_then({0x70030018, 0x00203005, 0, 0, 0x80000000, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5,
                   0, 0, 0, 0, 5},
                  26),
       {{1, 5}, {4, 0}, {6, 5}, {9, 0}, {11, 5}, {14, 0}, {16, 5}, {19, 0}, {21, 5}}},
      {"gfx8 MFX_IND_OBJ_BASE_ADDR_STATE encode",
       [] {
          gfx8_MFX_IND_OBJ_BASE_ADDR_STATE v;
          v.mfx_indirect_mv_object_address = at(0x7000);
          v.mfc_indirect_pak_bse_object_address = at(0x9000);
          // The base of 4 GiB puts 1 into the dword after each set address: 0x7000 and 1 in dwords
          // 6 and 7, 0x9000 and 1 in dwords 21 and 22. The objects left unset stay zero but still
          // cause hook calls.
          return pack(v, gfx8_MFX_IND_OBJ_BASE_ADDR_STATE_pack, 26, 0x100000000ull);
       },
       zeros_then({0x70030018, 0, 0, 0, 0, 0, 0x7000, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0x9000, 1},
                  26),
       {{1, 0}, {4, 0}, {6, 0}, {9, 0}, {11, 0}, {14, 0}, {16, 0}, {19, 0}, {21, 0}, {24, 0}}},
      {"gfx7 MFX_BSP_BUF_BASE_ADDR_STATE",
       [] {
          gfx7_MFX_BSP_BUF_BASE_ADDR_STATE v;
          v.bsd_mpc_row_store_scratch_buffer_address = at(0x1000);
          v.bsd_mpc_row_store_scratch_buffer_cacheability_control = 2;
          v.mpr_row_store_scratch_buffer_address = at(0x2000);
          v.mpr_row_store_scratch_buffer_cacheability_control = 2;
          return pack(v, gfx7_MFX_BSP_BUF_BASE_ADDR_STATE_pack, 4, 0x00300000);
       },
       {0x70040002, 0x00301002, 0x00302002, 0},
       {{1, 2}, {2, 2}, {3, 0}}},
      {"gfx75 MFX_BSP_BUF_BASE_ADDR_STATE: the bitplane slot holds its MOCS alone",
       [] {
          gfx75_MFX_BSP_BUF_BASE_ADDR_STATE v;
          v.bsd_mpc_row_store_scratch_buffer_address = at(0x1000);
          v.bsd_mpc_row_store_scratch_buffer_mocs = 5;
          v.mpr_row_store_scratch_buffer_address = at(0x2000);
          v.mpr_row_store_scratch_buffer_mocs = 5;
          // This value is expected in dword 7 while the expected hook calls end at dword 4, so it
          // has to reach the packet without passing through the relocation hook.
          v.bitplane_read_buffer_mocs = 5;
          return pack(v, gfx75_MFX_BSP_BUF_BASE_ADDR_STATE_pack, 10, 0x00300000);
       },
       {0x70040008, 0x00301005, 0, 0, 0x00302005, 0, 0, 5, 0, 0},
       {{1, 5}, {4, 5}}},
      {"gfx8 MFX_BSP_BUF_BASE_ADDR_STATE",
       [] {
          gfx8_MFX_BSP_BUF_BASE_ADDR_STATE v;
          v.bsd_mpc_row_store_scratch_buffer_address = at(0x1000);
          v.mpr_row_store_scratch_buffer_address = at(0x2000);
          // The low dwords stay at the bare offsets and the following dwords become 2, since the
          // base is 0x200000000.
          return pack(v, gfx8_MFX_BSP_BUF_BASE_ADDR_STATE_pack, 10, 0x200000000ull);
       },
       {0x70040008, 0x1000, 2, 0, 0x2000, 2, 0, 0, 0, 0},
       {{1, 0}, {4, 0}}},
   };
   for (const auto &g : rows)
      check(g);
}

TEST(VideoPackGolden, AvcPictureState)
{
   // Picture-identifier remapping off: dword 1 is 1, the sixteen identifiers 0.
   {
      gfx75_MFD_AVC_PICID_STATE v;
      v.pictureid_remapping_disable = 1;
      // Two 16-bit identifiers share a dword, the even one in the low half. Entry 3 is thus the
      // upper half of dword 3, giving 0xabcd0000.
      v.picture_id[3] = 0xabcd;
      const packed p = pack(v, gfx75_MFD_AVC_PICID_STATE_pack, 10, 0);
      EXPECT_EQ(p.dw, (std::vector<uint32_t>{0x71250008, 1, 0, 0xabcd0000, 0, 0, 0, 0, 0, 0}));
   }
   // A decode picture: 120x68 macroblocks, negative chroma and QP offsets in two's complement.
   auto img = [](auto v) {
      // The total count is stored as it is, 8160, whereas the width and height below are stored
      // minus one, as 119 and 67.
      v.frame_size = 120 * 68;
      v.frame_width = 119;
      v.frame_height = 67;
      v.image_structure = 3;
      v.weighted_biprediction_idc = 2;
      v.weighted_prediction_enable = true;
      // The offset is a five-bit two's complement field at bit 16 of dword 3, so -2 becomes 0x1e.
      // Missing masking would let the sign bits overwrite the second offset, which is 0x0c at bit
      // 24.
      v.first_chroma_qp_offset = -2;
      v.second_chroma_qp_offset = 12;
      v.field_picture = true;
      v._8x8_idct_transform_mode = true;
      v.non_reference_picture = true;
      v.entropy_coding_sync_enable = true;
      v.chroma_format_idc = 1;
      v.trellis_quantization_chroma_disable = true;
      // Stored as one byte, 0x100 - 26 = 0xe6. The byte above holds the L0 count 3, so a sign that
      // was not masked off would show there.
      v.initial_qp_value = -26;
      v.number_of_active_reference_pictures_from_l0 = 3;
      v.number_of_active_reference_pictures_from_l1 = 1;
      v.number_of_reference_frames = 16;
      v.pic_order_count_type = 2;
      v.deblocking_filter_control_present = true;
      v.log2_max_frame_number = 12;
      v.log2_max_pic_order_count_lsb = 2;
      v.current_picture_frame_number = 0x1234;
      return v;
   };
   // dword 3: bottom field, implicit bi-prediction, weighted prediction, chroma offsets -2 and
   // 12; dword 13: QP -26 (0xe6), L0 3, L1 1, 16 reference frames; dword 14: POC type 2,
   // deblocking control, log2 frame number 12, log2 POC LSB 2.
   const std::vector<uint32_t> w7 = {0x7100000e, 120 * 68,   (67u << 16) | 119u, 0x0c1e1b00,
                                     0x000004c9, 0x08000000, 0, 0, 0, 0, 0, 0, 0, 0x100103e6,
                                     0x020c8008, 0x12340000};
   EXPECT_EQ(pack(img(gfx7_MFX_AVC_IMG_STATE{}), gfx7_MFX_AVC_IMG_STATE_pack, 16, 0).dw, w7);
   // The later generations keep the first sixteen dwords apart from the length in the header and
   // append one zero dword, so their expectation is derived from the generation 7 one.
   std::vector<uint32_t> w8 = w7;
   w8[0] = 0x7100000f;
   w8.push_back(0);
   EXPECT_EQ(pack(img(gfx75_MFX_AVC_IMG_STATE{}), gfx75_MFX_AVC_IMG_STATE_pack, 17, 0).dw, w8);
   EXPECT_EQ(pack(img(gfx8_MFX_AVC_IMG_STATE{}), gfx8_MFX_AVC_IMG_STATE_pack, 17, 0).dw, w8);

   // The encode's conformance sizes.
   gfx8_MFX_AVC_IMG_STATE e;
   // The intra limit fills the low half of dword 6 and the inter limit the high half: 3816 is
   // 0xee8 and 3000 is 0xbb8, together 0x0bb80ee8.
   e.intra_mb_conformance_max_size = 3816;
   e.inter_mb_conformance_max_size = 3000;
   EXPECT_EQ(pack(e, gfx8_MFX_AVC_IMG_STATE_pack, 17, 0).dw[6], 0x0bb80ee8u);
}

TEST(VideoPackGolden, QuantiserMatrices)
{
   gfx7_MFX_QM_STATE q;
   q.avc = 1;
   // Distinct values from 1 to 48 make a swapped byte visible. Only 48 entries are set, so the
   // remaining ones must pack as zero.
   for (int i = 0; i < 48; i++)
      q.forward_quantizer_matrix[i] = uint32_t(i + 1);
   std::vector<uint32_t> want(18, 0);
   want[0] = 0x70070010;
   want[1] = 1;
   // Four one-byte entries go into each dword, the first in the lowest byte. Dword 2 is 0x04030201
   // and dword 13, the last one used, is 0x302f2e2d.
   for (int d = 0; d < 12; d++)
      want[2 + d] = uint32_t(4 * d + 1) | uint32_t(4 * d + 2) << 8 | uint32_t(4 * d + 3) << 16 |
                    uint32_t(4 * d + 4) << 24;
   EXPECT_EQ(pack(q, gfx7_MFX_QM_STATE_pack, 18, 0).dw, want); // the last 16 entries 0

   gfx7_MFX_FQM_STATE f;
   f.avc = 3;
   for (uint32_t &e : f.forward_quantizer_matrix)
      e = 0x1000;
   // These entries are 16 bits wide, two to a dword, so 0x1000 in both halves gives 0x10001000 in
   // dwords 2 to 33. The header and the selector then overwrite the first two.
   want.assign(34, 0x10001000);
   want[0] = 0x70080020;
   want[1] = 3;
   EXPECT_EQ(pack(f, gfx7_MFX_FQM_STATE_pack, 34, 0).dw, want);
}

TEST(VideoPackGolden, DirectModeState)
{
   {
      // Generation 7: two entries per reference, two write entries, cacheability in the address.
      gfx7_MFX_AVC_DIRECTMODE_STATE v;
      // Entry i lies in dword 1 + i, so entries 4 and 5 are dwords 5 and 6. The 32 read entries
      // end at dword 32, and the two write entries take 33 and 34.
      v.direct_mv_buffer_address[4] = at(0x1000);
      v.direct_mv_buffer_address[5] = at(0x1800);
      v.direct_mv_buffer_cacheability_control[4] = 2;
      v.direct_mv_buffer_cacheability_control[5] = 2;
      v.direct_mv_buffer_write_address[0] = at(0x2000);
      v.direct_mv_buffer_write_address[1] = at(0x2000);
      v.direct_mv_buffer_write_cacheability_control[0] = 2;
      v.direct_mv_buffer_write_cacheability_control[1] = 2;
      v.poc_list[4] = 8;
      // A negative picture order count must keep its sign across the full dword, hence 0xffffffff
      // in dword 35 + 5 = 40.
      v.poc_list[5] = -1;
      v.poc_list[32] = 10;
      v.poc_list[33] = 11;
      const packed p = pack(v, gfx7_MFX_AVC_DIRECTMODE_STATE_pack, 69, 0x00400000);
      std::vector<uint32_t> want(69, 0);
      want[0] = 0x71020043;
      want[5] = 0x00401002;
      want[6] = 0x00401802;
      want[33] = 0x00402002;
      want[34] = 0x00402002;
      want[35 + 4] = 8;
      want[35 + 5] = 0xffffffff;
      want[35 + 32] = 10;
      want[35 + 33] = 11;
      EXPECT_EQ(p.dw, want);
      // 32 read entries and two write entries each cause one hook call. The order counts that
      // follow are plain data and cause none.
      EXPECT_EQ(p.relocs.size(), 34u);
   }
   {
      // Generation 7.5: the write buffer's MOCS is three bits at bits 2:0 of dword 34.
      gfx75_MFX_AVC_DIRECTMODE_STATE v;
      v.direct_mv_buffer_0_address = at(0x1000);
      v.direct_mv_buffer_mocs = 5;
      // The first buffer has fields of its own, while the others sit in arrays. Array entry 0 is
      // therefore the second buffer and appears in dword 3, two dwords after the first.
      v.direct_mv_buffer_address_1[0] = at(0x3000);
      v.direct_mv_buffer_mocs_1[0] = 5;
      v.direct_mv_buffer_write_address = at(0x2000);
      v.direct_mv_buffer_write_mocs = 5;
      // The order counts start at dword 37 on this generation, so the last of the 34 is dword 70,
      // the end of the packet.
      v.poc_list[33] = 7;
      const packed p = pack(v, gfx75_MFX_AVC_DIRECTMODE_STATE_pack, 71, 0x00400000);
      std::vector<uint32_t> want(71, 0);
      want[0] = 0x71020045;
      want[1] = 0x00401005;
      want[3] = 0x00403005;
      want[34] = 0x00402005;
      want[37 + 33] = 7;
      EXPECT_EQ(p.dw, want);
      // Sixteen read buffers plus the single write buffer. Generation 7 has 34 calls because it
      // gives each reference two entries and the write target two as well.
      ASSERT_EQ(p.relocs.size(), 17u);
      EXPECT_EQ(p.relocs[0], (std::pair<int, uint64_t>{1, 5}));
      EXPECT_EQ(p.relocs[16], (std::pair<int, uint64_t>{34, 5}));
   }
   {
      // Generation 8: 64-bit entries and the two attribute dwords (target cache LLC/eLLC).
      gfx8_MFX_AVC_DIRECTMODE_STATE v;
      v.direct_mv_buffer_address[1] = at(0x1000);
      // The field starts at bit 3 of the attribute dword, so 2 becomes 0x10. One attribute dword,
      // number 33, serves all read buffers, and the write buffer has its own in dword 36.
      v.direct_mv_buffer_attributes.target_cache = 2;
      v.direct_mv_buffer_write_address = at(0x2000);
      v.direct_mv_buffer_write_attributes.target_cache = 2;
      // With a base of 0x300400000, each set address yields the high dword 3. Entry 1 occupies
      // dwords 3 and 4, and the write address dwords 34 and 35.
      const packed p = pack(v, gfx8_MFX_AVC_DIRECTMODE_STATE_pack, 71, 0x300400000ull);
      std::vector<uint32_t> want(71, 0);
      want[0] = 0x71020045;
      want[3] = 0x00401000;
      want[4] = 3;
      want[33] = 0x10;
      want[34] = 0x00402000;
      want[35] = 3;
      want[36] = 0x10;
      EXPECT_EQ(p.dw, want);
      ASSERT_EQ(p.relocs.size(), 17u);
      EXPECT_EQ(p.relocs[1].first, 3);
      EXPECT_EQ(p.relocs[16].first, 34);
   }
}

TEST(VideoPackGolden, ReferenceListsWeightsAndSlices)
{
   gfx8_MFX_AVC_REF_IDX_STATE r;
   r.reference_picture_list_select = 1;
   // Every entry is filled with 0xff first, and only the leading three are replaced. The rest of
   // the packet is therefore expected as 0xffffffff.
   for (uint32_t &e : r.reference_list_entry)
      e = 0xff;
   r.reference_list_entry[0] = 0x24;
   r.reference_list_entry[1] = 0x64;
   r.reference_list_entry[2] = 0x05;
   std::vector<uint32_t> want(10, 0xffffffff);
   want[0] = 0x71040008;
   want[1] = 1;
   // Entries are one byte each with the first in the lowest byte: 0x24, 0x64, 0x05 and the 0xff
   // filler read as 0xff056424.
   want[2] = 0xff056424;
   EXPECT_EQ(pack(r, gfx8_MFX_AVC_REF_IDX_STATE_pack, 10, 0).dw, want);

   gfx7_MFX_AVC_WEIGHTOFFSET_STATE w;
   w.weight_and_offset_select = 1;
   // The offsets go through uint16_t before widening. Converting -3 straight to 32 bits would give
   // 0xfffffffd, and its upper ones would swallow the 64 combined into the high half; this way the
   // dword is 0x0040fffd.
   w.weight_offset[0] = uint32_t(uint16_t(-3)) | uint32_t(uint16_t(64)) << 16;
   // The last of the 96 entries must land in dword 2 + 95 = 97, the end of the packet. The value
   // has different halves, so swapping them would show.
   w.weight_offset[95] = 0x7fff8000;
   want.assign(98, 0);
   want[0] = 0x71050060;
   want[1] = 1;
   want[2] = 0x0040fffd;
   want[97] = 0x7fff8000;
   EXPECT_EQ(pack(w, gfx7_MFX_AVC_WEIGHTOFFSET_STATE_pack, 98, 0).dw, want);

   // A decode B slice: spatial direct, negative deblocking offsets, the last of its picture.
   gfx75_MFX_AVC_SLICE_STATE s;
   s.slice_type = 1;
   s.log2_weight_denominator_luma = 5;
   s.log2_weight_denominator_chroma = 5;
   s.number_of_reference_pictures_in_inter_prediction_list_0 = 16;
   s.number_of_reference_pictures_in_inter_prediction_list_1 = 1;
   // Both deblocking offsets are narrow signed fields. In dword 3, -6 appears as 0xa in the lowest
   // four bits and +6 as 0x6 at bit 8, which gives the ending 0x060a; sign bits that leaked
   // upwards would damage the fields next to them.
   s.slice_alpha_c0_offset_div2 = -6;
   s.slice_beta_offset_div2 = 6;
   s.slice_quantization_parameter = 51;
   s.cabac_init_idc = 2;
   s.disable_deblocking_filter_indicator = 2;
   s.direct_prediction_type = 1;
   s.weighted_prediction_indicator = 2;
   // Dword 4 combines three fields with all their tested bits set: the start number 0x7fff at the
   // bottom, the horizontal position 255 at bit 16 and the vertical position 7 at bit 24, making
   // 0x07ff7fff.
   s.slice_start_mb_number = 0x7fff;
   s.slice_horizontal_position = 255;
   s.slice_vertical_position = 7;
   s.next_slice_horizontal_position = 0;
   s.next_slice_vertical_position = 68;
   // The slice number starts at bit 4 of dword 6, so 15 becomes 0xf0, and the last-slice flag adds
   // 0x80000.
   s.slice_id = 15;
   s.last_slice_group = true;
   EXPECT_EQ(pack(s, gfx75_MFX_AVC_SLICE_STATE_pack, 11, 0).dw,
             (std::vector<uint32_t>{0x71030009, 1, 0x01100505, 0xb233060a, 0x07ff7fff, 0x00440000,
                                    0x000800f0, 0, 0, 0, 0}));

   // The encode's slice: insertion flags and rate-control tolerance, with and without the last.
   gfx7_MFX_AVC_SLICE_STATE e;
   e.emulation_byte_slice_insert_enable = true;
   e.tail_insertion_present = true;
   e.slice_data_insertion_present = true;
   e.header_insertion_present = true;
   e.rate_control_stable_tolerance = 4;
   e.reset_rate_control_counter = true;
   e.indirect_pak_bse_data_start_address = 0x1234;
   std::vector<uint32_t> dw = pack(e, gfx7_MFX_AVC_SLICE_STATE_pack, 11, 0).dw;
   // The four insertion flags account for 0x3a000, and the tolerance together with the counter
   // reset for 0x44000000.
   EXPECT_EQ(dw[6], 0x4403a000u);
   EXPECT_EQ(dw[7], 0x1234u);
   e.last_slice_group = true;
   // Setting the one extra flag must change nothing but bit 19: 0x4403a000 plus 0x80000 is
   // 0x440ba000.
   EXPECT_EQ(pack(e, gfx7_MFX_AVC_SLICE_STATE_pack, 11, 0).dw[6], 0x440ba000u);
}

TEST(VideoPackGolden, ObjectCommands)
{
   // The same slice on every generation: only the third inline dword differs.
   auto bsd = [](auto v, bool concealment) {
      v.indirect_bsd_data_length = 0x4321;
      v.indirect_bsd_data_start_address = 0x0abc;
      v.inline_data.mb_header_error_handling = true;
      v.inline_data.entropy_error_handling = true;
      v.inline_data.mpr_error_handling = true;
      v.inline_data.bsd_premature_complete_error_handling = true;
      v.inline_data.intra_predmode_4x4_8x8_luma_error_control = true;
      v.inline_data.first_mb_bit_offset = 5;
      v.inline_data.last_slice = true;
      v.inline_data.fix_prev_mb_skipped = true;
      v.inline_data.first_mb_byte_offset_of_slice_data_or_slice_header = 3;
      // The requires expression tests for the member at compile time. Because v has a template
      // type, a struct without the field just skips the block; an ordinary if would not compile
      // for it.
      if constexpr (requires { v.inline_data.i_slice_concealment_mode; }) {
         if (concealment) {
            v.inline_data.i_slice_concealment_mode = 1;
            v.inline_data.intra_8x8_4x4_prediction_error_concealment_control = true;
            v.inline_data.intra_prediction_error_control = true;
         }
      }
      return v;
   };
   // The first five dwords are common to all three generations. In the fifth, bit offset 5, the
   // last-slice flag 0x8 and the skip flag 0x80 add up to 0x8d, and the byte offset 3 sits at bit
   // 16.
   const std::vector<uint32_t> head = {0x71280004, 0x4321, 0x0abc, 0x20005500, 0x0003008d};
   std::vector<uint32_t> want = head;
   want.push_back(0);
   EXPECT_EQ(pack(bsd(gfx7_MFD_AVC_BSD_OBJECT{}, true), gfx7_MFD_AVC_BSD_OBJECT_pack, 6, 0).dw, want);
   want.back() = 0x80000003;
   EXPECT_EQ(pack(bsd(gfx75_MFD_AVC_BSD_OBJECT{}, true), gfx75_MFD_AVC_BSD_OBJECT_pack, 6, 0).dw, want);
   EXPECT_EQ(pack(bsd(gfx8_MFD_AVC_BSD_OBJECT{}, true), gfx8_MFD_AVC_BSD_OBJECT_pack, 6, 0).dw, want);

   // A macroblock: eleven dwords on generation 7, twelve after it, the same values in 0-10.
   auto pak = [](auto v) {
      v.indirect_pak_mv_data_length = 0x3ff;
      for (int i = 0; i < 8; i++)
         v.inline_data[i] = i == 5 || i == 7 ? 0 : 0x100u + uint32_t(i);
      return v;
   };
   want = {0x71490009, 0x3ff, 0, 0x100, 0x101, 0x102, 0x103, 0x104, 0, 0x106, 0};
   EXPECT_EQ(pack(pak(gfx7_MFC_AVC_PAK_OBJECT{}), gfx7_MFC_AVC_PAK_OBJECT_pack, 11, 0).dw, want);
   want[0] = 0x7149000a;
   want.push_back(0);
   EXPECT_EQ(pack(pak(gfx8_MFC_AVC_PAK_OBJECT{}), gfx8_MFC_AVC_PAK_OBJECT_pack, 12, 0).dw, want);

   // Header inserts: 64 bits (two payload dwords, 32 bits in the last) and the slice tail.
   std::vector<uint32_t> dw(4, 0xdeadbeef);
   gfx8_MFX_PAK_INSERT_OBJECT h;
   // Set by hand because the length depends on the payload: two fixed dwords and two of payload
   // make four, stored minus two. The header therefore reads 0x70480002 and not the constant
   // 0x70480000.
   h.dword_length = 2;
   h.last_header = true;
   h.emulation_byte_bits_insert_enable = true;
   // Dword 1 is built from the last-header bit 0x4, the emulation bit 0x8, this count at bit 4 as
   // 0x50 and the 32 valid bits at bit 8 as 0x2000, in total 0x205c.
   h.skip_emulation_byte_count = 5;
   h.data_bits_in_last_dw = 32;
   // A null context is passed, so this call relies on the packer having no address field for which
   // it would need the relocation hook.
   gfx8_MFX_PAK_INSERT_OBJECT_pack(nullptr, dw.data(), &h);
   for (uint32_t i = 0; i < 2; i++) {
      gfx8_MFX_PAK_INSERT_OBJECT_entry e{0x01000000u + i};
      // Payload dwords have a packer of their own, and the caller places them. They begin at index
      // 2, right behind the two fixed dwords.
      gfx8_MFX_PAK_INSERT_OBJECT_entry_pack(nullptr, &dw[2 + i], &e);
   }
   EXPECT_EQ(dw, (std::vector<uint32_t>{0x70480002, 0x205c, 0x01000000, 0x01000001}));
   gfx7_MFX_PAK_INSERT_OBJECT t;
   t.dword_length = 2;
   t.end_of_slice = true;
   t.last_header = true;
   t.skip_emulation_byte_count = 2;
   t.data_bits_in_last_dw = 8;
   dw.assign(2, 0);
   // Only the two fixed dwords are packed and compared here, so the vector is cut to that size
   // although the length field announces a payload. Dword 1 is end of slice 0x2, last header 0x4,
   // count 2 as 0x20 and 8 bits as 0x800, in total 0x826.
   gfx7_MFX_PAK_INSERT_OBJECT_pack(nullptr, dw.data(), &t);
   EXPECT_EQ(dw, (std::vector<uint32_t>{0x70480002, 0x00000826}));
}

} // namespace
