// The batch decoder over synthetic batches in test memory: the walk, headers and unknown
// dwords, filters, accumulation, batch-buffer starts and the depth cap, state tracking, the
// command decoders and state memory dumps, and what is cut when lengths run past the data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "decode_test_util.h"
#include "korva/genxml/gfx75_pack.h"
#include "korva/genxml/gfx7_pack.h"
#include "korva/genxml/gfx8_pack.h"

using namespace decode_test;

namespace {

// Records the value each variable had before it is changed and puts it back on destruction, so a
// test that returns early from a failed ASSERT still leaves the process environment as it found it
// for the tests that follow.
struct env_guard {
   std::vector<std::pair<std::string, std::string>> saved;
   void set(const char *k, const char *v)
   {
      const char *old = getenv(k);
      // The old value is copied into a string before setenv runs, because the pointer from getenv
      // may stop being valid once the variable changes. The string "\x01" marks a variable that
      // was not set, which keeps it apart from one that was set to an empty value.
      saved.push_back({k, old ? old : std::string("\x01")});
      if (v)
         setenv(k, v, 1);
      else
         unsetenv(k);
   }
   ~env_guard()
   {
      // Restoring runs newest first, since one variable can be set several times. In
      // RecordedBatchUnderKorvaDecode, KORVA_DECODE is saved five times, and the entry with the
      // value from before the test comes first in the list, so it has to be written last.
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
         if (it->second == "\x01")
            unsetenv(it->first.c_str());
         else
            setenv(it->first.c_str(), it->second.c_str(), 1);
      }
   }
};

// Appends one packed command or structure to a batch. n is the number of dwords the pack function
// writes and has to match it: too small a value lets the pack run past the vector, too large a
// value leaves zero dwords that the walk reads as further commands.
template <typename T, typename F>
void emit(std::vector<uint32_t> &b, const T &v, F pack, uint32_t n)
{
   const size_t at = b.size();
   b.resize(at + n);
   // The address is taken after the resize, since growing the vector may move its storage.
   pack(nullptr, &b[at], &v);
}

// Header of MI_BATCH_BUFFER_END, a command of one dword.
const uint32_t END = 0x05000000;

int count(const std::string &s, const std::string &what)
{
   int n = 0;
   // The search resumes one character after the last hit, so overlapping matches would count too.
   // The names must also be chosen with care: "BLEND_STATE_ENTRY " ends in a space so that a
   // longer name with the same beginning does not match.
   for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
      n++;
   return n;
}

std::string golden(const std::string &name)
{
   // A file that cannot be opened gives an empty string rather than an error, so a missing golden
   // shows up as a text mismatch in expect_golden.
   std::ifstream f(std::string(KORVA_DECODE_GOLDEN_DIR) + "/" + name);
   std::stringstream ss;
   ss << f.rdbuf();
   return ss.str();
}

// Compares with a golden file; KORVA_DECODE_WRITE_GOLDENS=1 rewrites it instead.
void expect_golden(const std::string &name, const std::string &text)
{
   // The presence of the variable decides, not its value. In this mode the function returns before
   // any comparison, so a run that rewrites the goldens proves nothing about the output.
   if (getenv("KORVA_DECODE_WRITE_GOLDENS")) {
      std::ofstream(std::string(KORVA_DECODE_GOLDEN_DIR) + "/" + name) << text;
      return;
   }
   EXPECT_EQ(text, golden(name)) << name;
}

// googletest builds a new fixture object for each test, so the guard in it is destroyed after each
// one and undoes both SetUp and the test's own changes.
class Decode : public ::testing::Test {
 protected:
   env_guard env;
   void SetUp() override
   {
      // Both variables are cleared so that settings in the shell that starts the tests cannot
      // change the expected text. Tests that need a value set it again through the same guard.
      env.set("KORVA_DECODE", nullptr);
      env.set("KORVA_DECODE_FILTERS", nullptr);
   }
};

TEST_F(Decode, ShortBatchesAndUnknownDwords)
{
   decoder d(80, 0); // no flags: headers only, addresses 0
   ASSERT_TRUE(d.ok);
   // The first header gives 4 + 2 = 6 dwords, 0x7b020002 gives 2 + 2 = 4, 0x20000000 is stepped
   // over as one, and the last header claims 0xff + 2 = 257 dwords with just itself left in the
   // batch, hence 256 past the end.
   d.mem.buffers[0x1000] = {0x7a000004, 0, 0, 0, 0, 0, 0x7b020002, 1, 2, 3, 0x20000000, 0x7b7f00ff};
   // Sizes below four bytes hold no complete dword, so nothing may be printed, and the depth must
   // be back at 0 even on this early way out.
   for (uint32_t bytes : {0u, 1u, 3u}) {
      EXPECT_EQ(d.run(0x1000, bytes), "");
      EXPECT_EQ(d.ctx.depth, 0);
   }
   // Without MI_BATCH_BUFFER_END the walk ends with the batch; the header rule steps over
   // unknown commands (type 1 gives -1: one dword), continuation lines show 4 * i, and a length
   // past the batch is reported as cut.
   const std::string out = d.run(0x1000);
   EXPECT_EQ(out,
             "0x00000000:  0x7a000004:  PIPE_CONTROL                                                                    \n"
             "0x00000000: unknown instruction 7b020002\n"
             "0x00000004: -- 00000001\n"
             "0x00000008: -- 00000002\n"
             "0x0000000c: -- 00000003\n"
             "0x00000000: unknown instruction 20000000\n"
             "0x00000000: unknown instruction 7b7f00ff\n"
             "0x00000000: -- cut: 256 of 257 dwords lie past the end of the batch\n");
   EXPECT_EQ(d.ctx.depth, 0);
}

TEST_F(Decode, CommandRunningPastTheBatchIsCut)
{
   decoder d(80);
   // The header announces 4 + 2 = 6 dwords and the buffer holds three. The dword 0x00100000 has
   // bit 20 set, the stall field, so the test can tell that the fields which are present still get
   // decoded.
   d.mem.buffers[0x2000] = {0x7a000004, 0x00100000, 0x1000};
   const std::string out = d.run(0x2000);
   EXPECT_NE(out.find("PIPE_CONTROL"), std::string::npos);
   EXPECT_NE(out.find("Command Streamer Stall Enable: true"), std::string::npos);
   EXPECT_EQ(out.find("Dword 3"), std::string::npos) << out; // nothing read past the batch
   EXPECT_NE(out.find("-- cut: PIPE_CONTROL has 3 of its 6 dwords in the batch"), std::string::npos) << out;
}

TEST_F(Decode, FullCommandGoldens)
{
   decoder d(80);
   std::vector<uint32_t> b;
   gfx8_STATE_BASE_ADDRESS sba;
   // The surface and dynamic bases get both an address and their modify enable. The instruction
   // base gets neither, and the check after the run relies on that to show that the command leaves
   // such a base alone.
   sba.surface_state_base_address = korva_pack_addr{nullptr, 0x140000000ull};
   sba.surface_state_base_address_modify_enable = true;
   sba.surface_state_mocs = 2;
   sba.dynamic_state_base_address = korva_pack_addr{nullptr, 0xc0000000ull};
   sba.dynamic_state_base_address_modify_enable = true;
   sba.dynamic_state_buffer_size = 0x40000;
   sba.dynamic_state_buffer_size_modify_enable = true;
   emit(b, sba, gfx8_STATE_BASE_ADDRESS_pack, 16);
   gfx8_PIPE_CONTROL pc;
   pc.command_streamer_stall_enable = true;
   pc.post_sync_operation = 1;
   pc.address = korva_pack_addr{nullptr, 0x1234567890ull};
   pc.immediate_data = 0x2a;
   emit(b, pc, gfx8_PIPE_CONTROL_pack, 6);
   // Three register writes, one of them to a register the description does not know.
   b.insert(b.end(), {0x11000005, 0x2400, 7, 0x9999c, 8, 0x7008, 0x04000400});
   b.push_back(END);
   d.mem.buffers[0x10000] = b;
   // One run serves two kinds of check: the text goes to the golden, and the context is then read
   // for the state the walk picked up from the same commands.
   const std::string out = d.run(0x10000);
   expect_golden("gen8_sba_pc_lri.txt", out);
   EXPECT_EQ(d.ctx.surface_base, 0x140000000ull);
   EXPECT_EQ(d.ctx.dynamic_base, 0xc0000000ull);
   EXPECT_EQ(d.ctx.instruction_base, 0u); // its modify enable was clear
   // The register write carries 0x04000400: bit 10 in the low half is the value, and bit 26, the
   // same position in the high half, is the mask that lets the value take effect.
   EXPECT_TRUE(d.ctx.use_256B_binding_tables); // GT_MODE with the mask bit set
   // The register-write command holds three pairs, since its header gives 5 + 2 = 7 dwords: one
   // header and three times offset and value. The pair for 0x9999c has no description, so two
   // register lines remain.
   EXPECT_EQ(count(out, "register "), 2);
}

TEST_F(Decode, StateTrackingWithoutPrinting)
{
   env.set("KORVA_DECODE_FILTERS", "");
   decoder d(80);
   std::vector<uint32_t> b;
   gfx8_STATE_BASE_ADDRESS sba;
   sba.dynamic_state_base_address = korva_pack_addr{nullptr, 0x5000};
   sba.dynamic_state_base_address_modify_enable = true;
   // An address without its modify enable must be ignored. The context is preset to 0x111000
   // below, so a base wrongly overwritten with 0x7000, or reset to 0, would be noticed.
   sba.instruction_base_address = korva_pack_addr{nullptr, 0x7000}; // not enabled
   emit(b, sba, gfx8_STATE_BASE_ADDRESS_pack, 16);
   b.insert(b.end(), {0x18800101, 0x30000, 0}); // followed even though nothing prints
   d.mem.buffers[0x20000] = b;
   // The low 12 bits of 0x40000801 do not belong to the address, so the tracked pool base is
   // 0x40000000. This command sits in the second batch, and its effect on the context proves that
   // the start was followed.
   d.mem.buffers[0x30000] = {0x79190002, 0x40000801, 0, 0, END};
   d.ctx.instruction_base = 0x111000;
   EXPECT_EQ(d.run(0x20000), "");
   EXPECT_EQ(d.ctx.dynamic_base, 0x5000u);
   EXPECT_EQ(d.ctx.instruction_base, 0x111000u);
   EXPECT_EQ(d.ctx.bt_pool_base, 0x40000000u); // from the followed batch
}

TEST_F(Decode, FiltersPrintOnlyNamedCommands)
{
   env.set("KORVA_DECODE_FILTERS", "MI_BATCH_BUFFER_END,PIPE_CONTROL,");
   decoder d(75, 0);
   // PIPELINE_SELECT comes first in the batch and is not in the list, so it must be missing from
   // the output. The two named commands appear in batch order, not in the order of the filter
   // list, and the trailing comma adds no further match.
   d.mem.buffers[0x1000] = {0x69040002, 0x7a000003, 0, 0, 0, 0, END};
   EXPECT_EQ(d.run(0x1000),
             "0x00000000:  0x7a000003:  PIPE_CONTROL                                                                    \n"
             "0x00000000:  0x05000000:  MI_BATCH_BUFFER_END                                                             \n");
}

TEST_F(Decode, BatchBufferStarts)
{
   decoder d(80, KORVA_DECODE_OFFSETS);
   // First level: the rest of the batch after the start is not printed.
   d.mem.buffers[0x1000] = {0x18800101, 0x2000, 0, 0x69040000, END};
   // The target holds a PIPELINE_SELECT with a different low digit from the one in the calling
   // batch, so the printed header 0x69040002 shows which of the two was decoded.
   d.mem.buffers[0x2000] = {0x69040002, END};
   std::string out = d.run(0x1000);
   EXPECT_EQ(count(out, "PIPELINE_SELECT"), 1) << out;
   EXPECT_NE(out.find("0x00002000:  0x69040002"), std::string::npos) << out;
   // Second level: the walk resumes after the start.
   d.mem.buffers[0x3000] = {0x18c00101, 0x2000, 0, 0x69040000, END};
   out = d.run(0x3000);
   EXPECT_EQ(count(out, "PIPELINE_SELECT"), 2) << out;
   // Predicated: printed, not followed.
   d.mem.buffers[0x4000] = {0x18808101, 0x2000, 0, END};
   out = d.run(0x4000);
   EXPECT_EQ(count(out, "PIPELINE_SELECT"), 0) << out;
   EXPECT_EQ(count(out, "MI_BATCH_BUFFER_END"), 1) << out;
   // A target that no buffer holds, and one past the end of the buffer the lookup returns.
   d.mem.buffers[0x5000] = {0x18c00101, 0x9000, 0, 0x18c00101, 0x2008, 0, END};
   out = d.run(0x5000);
   EXPECT_NE(out.find("Secondary batch at 0x00009000 unavailable\n"), std::string::npos) << out;
   EXPECT_NE(out.find("Secondary batch at 0x00002008 unavailable\n"), std::string::npos) << out;
}

// Base address that lying_get_bo reports, whatever address it is asked for. It is a global because
// the callback here is a plain function and the test passes no user data.
uint64_t g_past_addr;
korva_decode_bo lying_get_bo(void *, bool, uint64_t)
{
   // Static storage keeps the dwords valid after the callback returns. They form a well-formed
   // little batch, so wrongly following the start would print commands instead of failing by
   // chance.
   static const uint32_t dw[2] = {0x69040002, END};
   return korva_decode_bo{g_past_addr, 8, dw}; // claims a buffer that ends before the address
}

TEST_F(Decode, StartBeyondTheReturnedBufferIsUnavailable)
{
   korva_device_info dev = {};
   dev.verx10 = 80;
   dev.ver = 8;
   char *buf = nullptr;
   size_t len = 0;
   FILE *fp = open_memstream(&buf, &len);
   korva_decode_ctx ctx;
   ASSERT_TRUE(korva_decode_ctx_init(&ctx, &dev, fp, KORVA_DECODE_OFFSETS, nullptr, lying_get_bo, nullptr, nullptr));
   // The returned buffer covers 0x1000 up to 0x1008, while the batch asks for 0x2000. An offset
   // computed as 0x2000 - 0x1000 = 0x1000 lies far behind its 8 bytes, so the decoder has to
   // compare the offset with the size.
   g_past_addr = 0x1000;
   const uint32_t batch[] = {0x18c00101, 0x2000, 0, END};
   korva_decode_print_batch(&ctx, batch, sizeof(batch), 0x100, false);
   korva_decode_ctx_finish(&ctx);
   // open_memstream brings buf and len up to date on a flush or close, so the text is read after
   // fclose. The context is finished first, while its stream is still open, and the buffer is then
   // freed by the test.
   fclose(fp);
   EXPECT_NE(std::string(buf, len).find("Secondary batch at 0x00002000 unavailable"), std::string::npos);
   free(buf);
}

TEST_F(Decode, DepthCapOnNestedStarts)
{
   decoder d(80, KORVA_DECODE_OFFSETS);
   // A second-level batch that starts itself: the 101st print shows the cap line.
   d.mem.buffers[0x1000] = {0x18c00101, 0x1000, 0, END};
   const std::string out = d.run(0x1000);
   EXPECT_EQ(count(out, "Max batch buffer jumps exceeded"), 1);
   // Each of the first 100 nested walks prints its start and goes one level deeper. The next one
   // prints the cap line in place of any command, and unwinding must bring the depth back to 0.
   EXPECT_EQ(count(out, "MI_BATCH_BUFFER_START"), 100);
   EXPECT_NE(out.find("0x00001000: Max batch buffer jumps exceeded\n"), std::string::npos);
   EXPECT_EQ(d.ctx.depth, 0);
}

TEST_F(Decode, StartsThatFanOutWalkBoundedly)
{
   decoder d(80, KORVA_DECODE_OFFSETS);
   // A second-level batch that starts itself twice: 2^100 walks if only the depth bounded them.
   d.mem.buffers[0x1000] = {0x18c00101, 0x1000, 0, 0x18c00101, 0x1000, 0, END};
   std::string out = d.run(0x1000);
   // A depth cap bounds the nesting but not the total work, so the sum of printed commands is
   // checked as well: at most 65536 + 3 = 65539 lines. The number of cap lines is left open and
   // has to be at least one.
   EXPECT_LE(count(out, "MI_BATCH_BUFFER_START") + count(out, "MI_BATCH_BUFFER_END"), (1 << 16) + 3);
   EXPECT_GE(count(out, "Max batch buffer jumps exceeded"), 1);
   EXPECT_EQ(d.ctx.depth, 0);
   // The next print on the context follows its starts again.
   d.mem.buffers[0x2000] = {0x69040002, END};
   d.mem.buffers[0x3000] = {0x18c00101, 0x2000, 0, END};
   // Whatever stopped the previous walk must not carry over to a new top-level print on the same
   // context, or this start would be refused and PIPELINE_SELECT would be missing.
   out = d.run(0x3000);
   EXPECT_EQ(count(out, "PIPELINE_SELECT"), 1) << out;
   EXPECT_EQ(count(out, "Max batch buffer jumps exceeded"), 0) << out;
}

TEST_F(Decode, AccumulationKeepsCopies)
{
   decoder d(80, KORVA_DECODE_ACCUMULATE);
   d.mem.buffers[0x1000] = {0x7a000004, 0x100000, 0, 0, 0, 0, 0x69040002, END};
   // Nothing is printed yet because the batch has no draw. Its commands stay in the context until
   // a later batch brings one.
   EXPECT_EQ(d.run(0x1000), "");
   // The first batch's memory is recycled before the draw that prints it.
   d.mem.buffers[0x1000].assign(8, 0xcccccccc);
   d.mem.buffers[0x2000] = {0x7b000005, 4, 3, 0, 1, 0, 0, END};
   const std::string out = d.run(0x2000);
   // The draw triggers the dump, and the commands come out newest first. The MI_BATCH_BUFFER_END
   // in the text belongs to the first batch; the one after the draw is collected later and does
   // not appear.
   EXPECT_EQ(out,
             "----\n"
             "0x00000000:  0x7b000005:  3DPRIMITIVE                                                                     \n"
             "0x00000000:  0x05000000:  MI_BATCH_BUFFER_END                                                             \n"
             "0x00000000:  0x69040002:  PIPELINE_SELECT                                                                 \n"
             "0x00000000:  0x7a000004:  PIPE_CONTROL                                                                    \n");
}

TEST_F(Decode, BindingTablesAndSurfaces)
{
   decoder d(80, KORVA_DECODE_FULL | KORVA_DECODE_SURFACES);
   d.ctx.surface_base = 0x100000;
   // 64 dwords are 256 bytes, and this one buffer holds both the table at offset 0 and the surface
   // at dword 16, which is byte 0x40. A listing of 32 entries therefore runs on into the dwords of
   // the surface itself.
   std::vector<uint32_t> surf(64, 0);
   gfx8_RENDER_SURFACE_STATE rss;
   rss.surface_type = 1;
   rss.surface_format = 0xc6;
   rss.width = 63;
   rss.height = 31;
   gfx8_RENDER_SURFACE_STATE_pack(nullptr, &surf[16], &rss); // at surface offset 0x40
   surf[0] = 0x40;  // entry 0: valid
   surf[1] = 0x44;  // not aligned
   surf[2] = 0xf0;  // runs past the buffer: not valid
   d.mem.buffers[0x100000] = surf;
   d.mem.buffers[0x1000] = {0x782a0000, 0, END};
   const std::string out = d.run(0x1000);
   expect_golden("gen8_binding_table.txt", out);
   EXPECT_EQ(count(out, "pointer "), 32); // the buffer holds 64 entries; an unknown count lists 32
   EXPECT_NE(out.find("pointer 1: 0x00000044 <not valid>\n"), std::string::npos);
   EXPECT_NE(out.find("pointer 2: 0x000000f0 <not valid>\n"), std::string::npos);
}

TEST_F(Decode, BlendAndSamplerState)
{
   env.set("KORVA_DECODE", "all,-color,-offsets,-accumulate");
   decoder d(80);
   d.ctx.dynamic_base = 0x200000;
   // Blend state starts at dword 0 with its first entry at dword 1, and the sampler sits at dword
   // 32, which is byte 0x80 and matches the pointer in the batch. The second sampler pointer,
   // 0x84, is not aligned and must be refused.
   std::vector<uint32_t> dyn(64, 0);
   gfx8_BLEND_STATE bs;
   bs.alpha_to_coverage_enable = true;
   gfx8_BLEND_STATE_pack(nullptr, &dyn[0], &bs);
   gfx8_BLEND_STATE_ENTRY e;
   e.color_buffer_blend_enable = true;
   e.source_blend_factor = 2;
   gfx8_BLEND_STATE_ENTRY_pack(nullptr, &dyn[1], &e);
   gfx8_SAMPLER_STATE s;
   s.min_mode_filter = 1;
   s.mag_mode_filter = 1;
   s.max_lod = 14.0f;
   gfx8_SAMPLER_STATE_pack(nullptr, &dyn[32], &s);
   d.mem.buffers[0x200000] = dyn;
   d.mem.buffers[0x1000] = {0x78240000, 0x1, 0x782f0000, 0x80, 0x782b0000, 0x84, END};
   const std::string out = d.run(0x1000);
   expect_golden("gen8_blend_sampler.txt", out);
   // Eight entries are listed although one was packed, so the other seven are decoded from zero
   // dwords.
   EXPECT_EQ(count(out, "BLEND_STATE_ENTRY "), 8);
   EXPECT_NE(out.find("  invalid sampler state pointer\n"), std::string::npos);
}

TEST_F(Decode, VertexAndIndexBuffers)
{
   decoder d(80, KORVA_DECODE_FULL | KORVA_DECODE_VB_DATA | KORVA_DECODE_FLOATS);
   std::vector<uint32_t> b;
   gfx8_3DSTATE_VERTEX_BUFFERS vbs;
   // The length field counts all dwords but two: one header and two entries of four dwords make 9,
   // and 9 - 2 = 7. Adding a buffer to the loop means raising it by four.
   vbs.dword_length = 7;
   emit(b, vbs, gfx8_3DSTATE_VERTEX_BUFFERS_pack, 1);
   for (int i = 0; i < 2; i++) {
      gfx8_3DSTATE_VERTEX_BUFFERS_entry e;
      e.vertex_buffer_state.vertex_buffer_index = i;
      e.vertex_buffer_state.buffer_pitch = 8;
      e.vertex_buffer_state.buffer_starting_address = korva_pack_addr{nullptr, i ? 0x9000ull : 0x8000ull};
      // Buffer 0 holds 16 bytes at a pitch of 8, so two rows of two dwords. Buffer 1 has size 0,
      // although memory exists at its address.
      e.vertex_buffer_state.buffer_size = i ? 0 : 16;
      emit(b, e, gfx8_3DSTATE_VERTEX_BUFFERS_entry_pack, 4);
   }
   gfx8_3DSTATE_INDEX_BUFFER ib;
   ib.index_format = 1;
   ib.buffer_starting_address = korva_pack_addr{nullptr, 0xa000};
   ib.buffer_size = 24;
   emit(b, ib, gfx8_3DSTATE_INDEX_BUFFER_pack, 5);
   b.push_back(END);
   d.mem.buffers[0x1000] = b;
   d.mem.buffers[0x8000] = {0x3f800000, 0x40000000, 0x12345678, 0};
   d.mem.buffers[0x9000] = {1};
   // Each dword holds two 16-bit indices, low half first: 0x00030002 reads as 2, 3. The 24 bytes
   // give 12 indices, and the listing stops after ten with an ellipsis.
   d.mem.buffers[0xa000] = {0x00010000, 0x00030002, 0x00050004, 0x00070006, 0x00090008, 0x000b000a};
   const std::string out = d.run(0x1000);
   expect_golden("gen8_vertex_index.txt", out);
   EXPECT_NE(out.find("  0   1   2   3   4   5   6   7   8   9 ...\n"), std::string::npos) << out;
}

TEST_F(Decode, InterfaceDescriptorsAndExactFitSamplers)
{
   decoder d(75, KORVA_DECODE_FULL);
   d.ctx.dynamic_base = 0x300000;
   // Two descriptors whose one sampler fills its buffer exactly.
   std::vector<uint32_t> dyn(16, 0);
   gfx75_INTERFACE_DESCRIPTOR_DATA idd;
   idd.sampler_count = 1;
   idd.sampler_state_pointer = 0x40;
   gfx75_INTERFACE_DESCRIPTOR_DATA_pack(nullptr, &dyn[0], &idd);
   gfx75_INTERFACE_DESCRIPTOR_DATA_pack(nullptr, &dyn[8], &idd);
   d.mem.buffers[0x300000] = dyn;
   d.mem.buffers[0x300040] = {0, 0, 0, 0}; // exactly one SAMPLER_STATE
   d.mem.buffers[0x1000] = {0x70020002, 0, 64, 0, END};
   const std::string out = d.run(0x1000);
   EXPECT_EQ(count(out, "descriptor "), 2) << out;
   EXPECT_NE(out.find("descriptor 1: 00000000\n"), std::string::npos) << out;
   EXPECT_EQ(count(out, "sampler state 0\n"), 2) << out;
   // A state whose last byte is the last byte of its buffer is still complete, so the end check
   // must accept equality.
   EXPECT_EQ(out.find("ends after bo ends"), std::string::npos) << out;
}

TEST_F(Decode, DumpDataRules)
{
   decoder d(80, KORVA_DECODE_FLOATS);
   const uint32_t data[] = {0x3f800000, 0x12345678, 0x80000000, 0x00010000, 5, 6, 7, 8,
                            9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
   // The 18 dwords would fill two lines of eight and a third of two, and the limit of 2 lines
   // drops 17 and 18. With floats on, 0x3f800000 prints as 1.00, while 0x12345678 and small
   // integers such as 5 stay in hex.
   korva_decode_dump_data(&d.ctx, sizeof(data), data, sizeof(data), 0, 2);
   // Pitch 0 breaks before the first dword; 0x00010000 looks like a float (low 16 bits 0).
   EXPECT_EQ(d.take(), "\n"
                       "        1.00   0x12345678      -0.00       0.00   0x00000005   0x00000006   0x00000007   0x00000008\n"
                       "    0x00000009   0x0000000a   0x0000000b   0x0000000c   0x0000000d   0x0000000e   0x0000000f   0x00000010\n"
                       "\n");
   // With a data size of 0 nothing may be read although 16 bytes are requested, so the closing
   // line break is all that remains.
   korva_decode_dump_data(&d.ctx, 0, data, 16, -1, -1);
   EXPECT_EQ(d.take(), "\n");
}

TEST_F(Decode, RecordedBatchUnderKorvaDecode)
{
   // A recorded generation-8 batch (dwords in hex, one per line) decoded under several
   // KORVA_DECODE settings.
   std::ifstream f(std::string(KORVA_DECODE_GOLDEN_DIR) + "/gen8_recorded.batch");
   std::vector<uint32_t> batch;
   std::string word;
   while (f >> word) {
      if (word[0] != '#')
         batch.push_back((uint32_t)strtoul(word.c_str(), nullptr, 16));
      else
         std::getline(f, word);
   }
   // A file that is missing or nearly empty stops the test here, before an empty batch is compared
   // with, or written to, four goldens.
   ASSERT_GT(batch.size(), 20u);
   const struct {
      const char *value;
      const char *golden;
   } rows[] = {{nullptr, "recorded_default.txt"}, {"-full", "recorded_headers.txt"},
               {"color,-offsets", "recorded_color.txt"}, {"accumulate", "recorded_accumulate.txt"}};
   for (const auto &r : rows) {
      env.set("KORVA_DECODE", r.value);
      // A new decoder for each row keeps state from leaking between settings, such as commands
      // collected under accumulate. The flags passed are the same each time, so the differences
      // between the goldens come from KORVA_DECODE.
      decoder d(80, KORVA_DECODE_FULL | KORVA_DECODE_OFFSETS | KORVA_DECODE_FLOATS);
      d.mem.buffers[0x40000] = batch;
      expect_golden(r.golden, d.run(0x40000));
   }
}

// A video batch read on the video engine: the commands by name with their fields, the slice
// object's inline data as its structure; the render engine reads none of them as video commands.
TEST_F(Decode, VideoEngineBatch)
{
   decoder d(75);
   // Selects the video engine for command lookup; the second run below sets 0, the render engine.
   d.ctx.engine = 2;
   std::vector<uint32_t> b;
   gfx75_MI_FLUSH_DW flush;
   flush.video_pipeline_cache_invalidate = true;
   emit(b, flush, gfx75_MI_FLUSH_DW_pack, 4);
   gfx75_MFX_PIPE_MODE_SELECT pms;
   pms.standard_select = 2;
   pms.post_deblocking_output_enable = true;
   pms.decoder_short_format_mode = 1;
   emit(b, pms, gfx75_MFX_PIPE_MODE_SELECT_pack, 5);
   gfx75_MFX_SURFACE_STATE ss;
   ss.width = 63;
   ss.height = 47;
   ss.tile_walk = 1;
   ss.tiled_surface = true;
   ss.surface_pitch = 127;
   ss.interleave_chroma = true;
   ss.surface_format = 4;
   ss.y_offset_for_u_cb = 48;
   emit(b, ss, gfx75_MFX_SURFACE_STATE_pack, 6);
   gfx75_MFX_AVC_REF_IDX_STATE ref;
   // The whole list is filled first and entry 0 is then replaced, so the golden shows one entry
   // that differs from the rest.
   for (uint32_t &e : ref.reference_list_entry)
      e = 0xff;
   ref.reference_list_entry[0] = 0x24;
   emit(b, ref, gfx75_MFX_AVC_REF_IDX_STATE_pack, 10);
   gfx75_MFD_AVC_BSD_OBJECT bsd;
   bsd.indirect_bsd_data_length = 100;
   bsd.indirect_bsd_data_start_address = 0x23;
   bsd.inline_data.mb_header_error_handling = true;
   bsd.inline_data.last_slice = true;
   bsd.inline_data.fix_prev_mb_skipped = true;
   bsd.inline_data.first_mb_byte_offset_of_slice_data_or_slice_header = 2;
   bsd.inline_data.i_slice_concealment_mode = 1;
   emit(b, bsd, gfx75_MFD_AVC_BSD_OBJECT_pack, 6);
   // The render PIPE_CONTROL is unknown on this engine, but its header still gives 3 + 2 = 5
   // dwords. Stepping over exactly those is what lets the walk reach the next header, 0x68000100,
   // and name it MFX_WAIT.
   b.insert(b.end(), {0x7a000003, 0x00100002, 0, 0, 0, 0x68000100, END});
   d.mem.buffers[0x8000] = b;
   const std::string out = d.run(0x8000);
   expect_golden("gen75_video.txt", out);
   EXPECT_NE(out.find("unknown instruction 7a000003"), std::string::npos); // no render flush here
   EXPECT_NE(out.find("MFX_WAIT"), std::string::npos);

   // The same dwords go through the same context again with just the engine changed, so any
   // difference in names comes from the lookup by engine.
   d.ctx.engine = 0;
   const std::string render = d.run(0x8000);
   EXPECT_EQ(render.find("MFX_"), std::string::npos) << render;
   EXPECT_EQ(render.find("MFD_"), std::string::npos) << render;
}

TEST_F(Decode, Generation7Walk)
{
   decoder d(70);
   std::vector<uint32_t> b;
   gfx7_STATE_BASE_ADDRESS sba;
   sba.surface_state_base_address = korva_pack_addr{nullptr, 0x1000};
   sba.surface_state_base_address_modify_enable = true;
   emit(b, sba, gfx7_STATE_BASE_ADDRESS_pack, 10);
   // On this generation the start is two dwords, 0 + 2, with a 32-bit address, against three on
   // generation 8. It is first level, so the batch needs no MI_BATCH_BUFFER_END after it: the walk
   // moves to 0x2000 and ends there.
   b.insert(b.end(), {0x18800100, 0x2000});
   d.mem.buffers[0x100] = b;
   d.mem.buffers[0x2000] = {0x7a000003, 0x101020, 0, 0, 0, END};
   const std::string out = d.run(0x100);
   EXPECT_NE(out.find("0x00002000:  0x7a000003:  PIPE_CONTROL"), std::string::npos) << out;
   EXPECT_EQ(d.ctx.surface_base, 0x1000u);
}

} // namespace
