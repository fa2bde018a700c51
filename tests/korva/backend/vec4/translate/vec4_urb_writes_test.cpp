// The URB output writes and the vertex-shader visitor, run on the vec4-IR interpreter: outputs are
// placed in output_regs by hand, the thread end runs, and the URB entry the messages wrote is read
// back slot by slot against the stage's VUE map.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend_devices.h"
#include "vec4_fixture.h"
#include "vec4_interp.h"
#include "compiler/ir/nir_builder.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/translate/pav_vec4_urb_writes.h"
#include "korva/backend/vec4/translate/pav_vec4_vs_visitor.h"
#include "util/mem/memctx.h"

namespace {

constexpr uint32_t kHandle0 = 0x40, kHandle1 = 0x80; // URB handles of the two vertices

uint32_t fbits(float f)
{
   return std::bit_cast<uint32_t>(f);
}

float as_float(uint32_t u)
{
   return std::bit_cast<float>(u);
}

// Values of a register: components x, y, z, w of the first vertex, then of the second.
using reg_values = std::array<uint32_t, 8>;

reg_values floats(std::array<float, 8> f)
{
   reg_values r;
   for (unsigned i = 0; i < 8; i++)
      r[i] = fbits(f[i]);
   return r;
}

// A vertex visitor on one device over the VUE map of a varying set.
struct vs_urb : vec4_vs_fixture {
   std::map<uint32_t, std::vector<uint8_t>> vgrf_init;
   vec4_interp_result result;

   vs_urb(const char *device, uint64_t varyings, bool clamp_colours = false)
       : vec4_vs_fixture(device, clamp_colours)
   {
      pav_vue_map_build(&devinfo, &map(), varyings, false, 1);
   }

   pav_vue_map &map() { return prog.base.vue_map; }

   // Places a component group of a varying in a new register holding the values.
   pav_vec4_dst output(int varying, unsigned component, unsigned count, const reg_values &values,
                       unsigned type = PAV_TYPE_F, const char *note = "output")
   {
      const uint32_t nr = pav_vgrf_alloc_new(&v->alloc, 1);
      const pav_vec4_dst d =
         pav_vec4_dst_from_reg_type(PAV_VGRF, nr, type, (1u << count) - 1);
      v->output_regs[varying][component] = d;
      v->output_component_counts[varying][component] = count;
      v->output_notes[varying] = note;
      std::vector<uint8_t> bytes(32);
      memcpy(bytes.data(), values.data(), 32);
      vgrf_init[nr] = bytes;
      return d;
   }
   // The component counts of a varying without a register: announced but never written.
   void announce(int varying, unsigned component, unsigned count)
   {
      v->output_component_counts[varying][component] = count;
   }

   std::vector<pav_vec4_insn *> insns() const
   {
      std::vector<pav_vec4_insn *> out;
      for (nir_seq_link *n = nir_seq_list_first(&v->instructions); n; n = nir_seq_link_next(n))
         out.push_back(static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(n)));
      return out;
   }
   std::vector<pav_vec4_insn *> writes() const
   {
      std::vector<pav_vec4_insn *> out;
      for (pav_vec4_insn *i : insns())
         if (i->opcode == PAV_OPCODE_VS_URB_WRITE)
            out.push_back(i);
      return out;
   }
   // Instructions writing message register r.
   std::vector<pav_vec4_insn *> into_mrf(unsigned r) const
   {
      std::vector<pav_vec4_insn *> out;
      for (pav_vec4_insn *i : insns())
         if (i->dst.file == PAV_MESSAGE_REGISTER_FILE && i->dst.nr == r)
            out.push_back(i);
      return out;
   }

   // Ends the thread and runs the program; the payload's first register carries the handles.
   void finish_and_run()
   {
      v->emit_thread_finish();
      vec4_interp_config config;
      config.verx10 = devinfo.verx10;
      config.vgrf_init = vgrf_init;
      config.grf_init.assign(32, 0);
      memcpy(config.grf_init.data(), &kHandle0, 4);
      memcpy(config.grf_init.data() + 4, &kHandle1, 4);
      result = vec4_interp_run(vec4_program_of(v), config);
      ASSERT_TRUE(result.ok) << result.message;
      ASSERT_TRUE(result.state().ended);
   }
   // Dword c of VUE slot s of a vertex's entry.
   uint32_t urb(unsigned vertex, unsigned s, unsigned c)
   {
      const std::vector<uint8_t> &e = result.state().urb.at(vertex ? kHandle1 : kHandle0);
      EXPECT_GE(e.size(), size_t(s + 1) * 16) << "slot " << s;
      if (e.size() < size_t(s + 1) * 16)
         return 0xdeadbeef;
      uint32_t u;
      memcpy(&u, e.data() + 16 * s + 4 * c, 4);
      return u;
   }
};

// A distinct value for component c of vertex h of varying n.
uint32_t value_of(int varying, unsigned h, unsigned c)
{
   return fbits(float(varying * 100 + h * 10 + c));
}

reg_values values_of(int varying)
{
   reg_values r;
   for (unsigned i = 0; i < 8; i++)
      r[i] = value_of(varying, i / 4, i % 4);
   return r;
}

struct split_case {
   const char *device;
   unsigned generics; // VAR0 ... behind the header (and NDC before generation 6)
   struct message {
      unsigned mlen, offset, flags;
   };
   std::vector<message> messages;
};

// The number of slots a message carries: 12 from generation 7 (register 13 is the last), 14 on
// generation 6 (the length, odd from generation 6, stops at 15), 12 before (no round-up).
TEST(Vec4UrbWrites, MessagesSplitByRegistersAndLength)
{
   const split_case cases[] = {
      {"gen70", 11, {{13, 0, 0}, {3, 6, 12}}},       // 13 slots
      {"gen70", 10, {{13, 0, 12}}},                  // 12 slots
      {"gen75", 0, {{3, 0, 12}}},                    // the header and the position
      {"gen75", 23, {{13, 0, 0}, {13, 6, 0}, {3, 12, 12}}}, // 25 slots
      {"gen60", 12, {{15, 0, 12}}},                  // 14 slots
      {"gen60", 13, {{15, 0, 0}, {3, 7, 12}}},       // 15 slots
      {"gen50", 10, {{13, 0, 0}, {2, 6, 12}}},       // 13 slots with NDC, no round-up
   };
   for (const split_case &c : cases) {
      uint64_t set = 1ull << VARYING_SLOT_POS;
      for (unsigned g = 0; g < c.generics; g++)
         set |= 1ull << (VARYING_SLOT_VAR0 + g);
      vs_urb t(c.device, set);
      const std::string what = std::string(c.device) + " " + std::to_string(t.map().slot_count);
      t.output(VARYING_SLOT_POS, 0, 4, values_of(VARYING_SLOT_POS), PAV_TYPE_F, "gl_Position");
      for (unsigned g = 0; g < c.generics; g++)
         t.output(VARYING_SLOT_VAR0 + g, 0, 4, values_of(VARYING_SLOT_VAR0 + g));
      t.finish_and_run();
      if (::testing::Test::HasFatalFailure())
         return;
      const std::vector<pav_vec4_insn *> w = t.writes();
      ASSERT_EQ(w.size(), c.messages.size()) << what;
      for (size_t i = 0; i < w.size(); i++) {
         EXPECT_EQ(w[i]->base_mrf, 1) << what << " message " << i;
         EXPECT_EQ(w[i]->mlen, c.messages[i].mlen) << what << " message " << i;
         EXPECT_EQ(w[i]->offset, c.messages[i].offset) << what << " message " << i;
         EXPECT_EQ(w[i]->urb_write_flags, c.messages[i].flags) << what << " message " << i;
         EXPECT_STREQ(w[i]->annotation, "URB write") << what;
      }
      // Every slot reached its place in the entry, in both vertices.
      for (int s = 0; s < t.map().slot_count; s++) {
         const int varying = t.map().slot_varying[s];
         if (varying != VARYING_SLOT_POS && (varying < VARYING_SLOT_VAR0 || varying >= 64))
            continue;
         for (unsigned h = 0; h < 2; h++)
            for (unsigned comp = 0; comp < 4; comp++)
               EXPECT_EQ(t.urb(h, s, comp), value_of(varying, h, comp))
                  << what << " slot " << s << " vertex " << h << " component " << comp;
      }
   }
}

TEST(Vec4UrbWrites, AMapWithoutSlotsWritesTheHeaderAlone)
{
   vs_urb t("gen70", 0);
   t.map().slot_count = 0;
   t.finish_and_run();
   const std::vector<pav_vec4_insn *> w = t.writes();
   ASSERT_EQ(w.size(), 1u);
   EXPECT_EQ(w[0]->mlen, 1u);
   EXPECT_EQ(w[0]->urb_write_flags, 12u);
   EXPECT_EQ(t.insns().size(), 1u);
}

// PSIZ, POS, CLIP_DIST0, PAD, VAR0, VAR1: the padding slot and VAR0 (announced, never written)
// take message registers 5 and 6 and nothing is written into them.
TEST(Vec4UrbWrites, PaddingAndUnwrittenSlotsTakeARegisterAndWriteNothing)
{
   vs_urb t("gen70", 1ull << VARYING_SLOT_POS | 1ull << VARYING_SLOT_CLIP_DIST0 |
                        1ull << VARYING_SLOT_VAR0 | 1ull << (VARYING_SLOT_VAR0 + 1));
   ASSERT_EQ(t.map().slot_varying[3], PAV_VARYING_SLOT_PAD);
   t.output(VARYING_SLOT_POS, 0, 4, values_of(VARYING_SLOT_POS));
   t.output(VARYING_SLOT_CLIP_DIST0, 0, 4, values_of(VARYING_SLOT_CLIP_DIST0));
   t.announce(VARYING_SLOT_VAR0, 0, 4);
   t.output(VARYING_SLOT_VAR0 + 1, 0, 3, values_of(VARYING_SLOT_VAR0 + 1));
   t.finish_and_run();
   const std::vector<pav_vec4_insn *> w = t.writes();
   ASSERT_EQ(w.size(), 1u);
   EXPECT_EQ(w[0]->mlen, 7u); // header and six slots
   EXPECT_TRUE(t.into_mrf(5).empty());
   EXPECT_TRUE(t.into_mrf(6).empty());
   ASSERT_EQ(t.into_mrf(7).size(), 1u);
   EXPECT_EQ(t.into_mrf(7)[0]->dst.writemask, PAV_WRITEMASK_X | PAV_WRITEMASK_Y | PAV_WRITEMASK_Z);
   for (unsigned h = 0; h < 2; h++)
      for (unsigned c = 0; c < 4; c++) {
         EXPECT_EQ(t.urb(h, 3, c), 0u);
         EXPECT_EQ(t.urb(h, 4, c), 0u);
         EXPECT_EQ(t.urb(h, 5, c), c < 3 ? value_of(VARYING_SLOT_VAR0 + 1, h, c) : 0u);
      }
}

// VAR0 packs a float pair at component 0 and an integer pair at component 2: the second group's
// .xy lands in z and w (write mask zw), its integer bits unchanged.
TEST(Vec4UrbWrites, ComponentGroupsLandInTheirChannels)
{
   vs_urb t("gen75", 1ull << VARYING_SLOT_POS | 1ull << VARYING_SLOT_VAR0);
   const int var0 = VARYING_SLOT_VAR0;
   t.output(var0, 0, 2, floats({1.5f, -2.0f, 9, 9, 3.5f, -4.0f, 9, 9}), PAV_TYPE_F, "VAR0");
   const reg_values ints = {0x80000001u, 0xfffffff0u, 7, 7, 0x7fffffffu, 3u, 7, 7};
   t.output(var0, 2, 2, ints, PAV_TYPE_UD, "VAR0");
   t.finish_and_run();
   const std::vector<pav_vec4_insn *> moves = t.into_mrf(4);
   ASSERT_EQ(moves.size(), 2u);
   EXPECT_EQ(moves[0]->dst.writemask, PAV_WRITEMASK_X | PAV_WRITEMASK_Y);
   EXPECT_EQ(moves[0]->src[0].swizzle, PAV_SWIZZLE_XYZW);
   EXPECT_EQ(moves[1]->dst.writemask, PAV_WRITEMASK_Z | PAV_WRITEMASK_W);
   EXPECT_EQ(moves[1]->src[0].swizzle, pav_swizzle4(0, 0, 0, 1));
   EXPECT_EQ(moves[1]->dst.type, moves[1]->src[0].type);
   EXPECT_STREQ(moves[1]->annotation, "VAR0");
   for (unsigned h = 0; h < 2; h++) {
      EXPECT_EQ(as_float(t.urb(h, 2, 0)), h ? 3.5f : 1.5f);
      EXPECT_EQ(as_float(t.urb(h, 2, 1)), h ? -4.0f : -2.0f);
      EXPECT_EQ(t.urb(h, 2, 2), ints[4 * h]);
      EXPECT_EQ(t.urb(h, 2, 3), ints[4 * h + 1]);
   }
}

// From generation 6 the header slot holds 0, the layer in y and the viewport index in z bit for
// bit, and the point size in w.
TEST(Vec4UrbWrites, HeaderSlotFromGeneration6)
{
   for (const char *device : {"gen60", "gen70"}) {
      vs_urb t(device, 1ull << VARYING_SLOT_POS | 1ull << VARYING_SLOT_PSIZ |
                          1ull << VARYING_SLOT_LAYER | 1ull << VARYING_SLOT_VIEWPORT);
      t.output(VARYING_SLOT_POS, 0, 4, values_of(VARYING_SLOT_POS));
      t.output(VARYING_SLOT_PSIZ, 0, 1, floats({2.5f, 0, 0, 0, 7.0f, 0, 0, 0}));
      t.output(VARYING_SLOT_LAYER, 0, 1, {0xfffffffeu, 0, 0, 0, 0x80000000u, 0, 0, 0},
               PAV_TYPE_UD);
      t.output(VARYING_SLOT_VIEWPORT, 0, 1, {3, 0, 0, 0, 15, 0, 0, 0}, PAV_TYPE_UD);
      t.finish_and_run();
      for (pav_vec4_insn *i : t.into_mrf(2))
         EXPECT_STREQ(i->annotation, "indices, point width, clip flags") << device;
      EXPECT_EQ(t.urb(0, 0, 0), 0u) << device;
      EXPECT_EQ(t.urb(0, 0, 1), 0xfffffffeu) << device;
      EXPECT_EQ(t.urb(0, 0, 2), 3u) << device;
      EXPECT_EQ(as_float(t.urb(0, 0, 3)), 2.5f) << device;
      EXPECT_EQ(t.urb(1, 0, 1), 0x80000000u) << device;
      EXPECT_EQ(t.urb(1, 0, 2), 15u) << device;
      EXPECT_EQ(as_float(t.urb(1, 0, 3)), 7.0f) << device;
      EXPECT_EQ(t.urb(1, 1, 0), value_of(VARYING_SLOT_POS, 1, 0)) << device;
   }
}

// Before generation 6: the point width in eighths at bits 8 to 18, the clip flags of planes 0 to 7
// and, on generation 4, bit 6 with zero NDC coordinates for a vertex whose 1/w is negative; the
// NDC slot holds (x/w, y/w, z/w, 1/w).
TEST(Vec4UrbWrites, HeaderAndNdcBeforeGeneration6)
{
   for (const char *device : {"gen50", "gen40"}) {
      const bool negative_rhw = std::string(device) == "gen40";
      vs_urb t(device, 1ull << VARYING_SLOT_POS | 1ull << VARYING_SLOT_PSIZ |
                          1ull << VARYING_SLOT_CLIP_DIST0 | 1ull << VARYING_SLOT_CLIP_DIST1);
      const int want_slots[] = {VARYING_SLOT_PSIZ, PAV_VARYING_SLOT_NDC, VARYING_SLOT_POS,
                                VARYING_SLOT_CLIP_DIST0, VARYING_SLOT_CLIP_DIST1};
      ASSERT_EQ(t.map().slot_count, 5);
      for (int s = 0; s < 5; s++)
         ASSERT_EQ(t.map().slot_varying[s], want_slots[s]);
      t.output(VARYING_SLOT_POS, 0, 4, floats({2, 4, 6, 2, 1, 2, 3, -4}));
      t.output(VARYING_SLOT_PSIZ, 0, 1, floats({3.0f, 0, 0, 0, 0.25f, 0, 0, 0}));
      t.output(VARYING_SLOT_CLIP_DIST0, 0, 4, floats({-1, 1, -1, 1, 1, 1, 1, 1}));
      t.output(VARYING_SLOT_CLIP_DIST1, 0, 4, floats({1, 1, 1, -1, -1, -1, 1, 1}));
      t.finish_and_run();
      if (::testing::Test::HasFatalFailure())
         return;
      // Vertex 0: width 3 (24 eighths), planes 0, 2 and 7. Vertex 1: width 0.25 (2 eighths),
      // planes 4 and 5, and on generation 4 its negative w.
      EXPECT_EQ(t.urb(0, 0, 3), 24u << 8 | 0x5u | 0x80u) << device;
      EXPECT_EQ(t.urb(1, 0, 3), 2u << 8 | 0x30u | (negative_rhw ? 0x40u : 0u)) << device;
      for (unsigned h = 0; h < 2; h++)
         for (unsigned c = 0; c < 3; c++)
            EXPECT_EQ(t.urb(h, 0, c), 0u) << device;
      const float ndc0[4] = {1, 2, 3, 0.5f}, ndc1[4] = {-0.25f, -0.5f, -0.75f, -0.25f};
      for (unsigned c = 0; c < 4; c++) {
         EXPECT_EQ(as_float(t.urb(0, 1, c)), ndc0[c]) << device << " component " << c;
         EXPECT_EQ(as_float(t.urb(1, 1, c)), negative_rhw ? 0.0f : ndc1[c])
            << device << " component " << c;
      }
      EXPECT_EQ(as_float(t.urb(1, 2, 3)), -4.0f) << device;
      EXPECT_EQ(as_float(t.urb(0, 3, 0)), -1.0f) << device;
      // The annotations name what each part of the header is.
      std::set<std::string> notes;
      for (pav_vec4_insn *i : t.insns())
         if (i->annotation)
            notes.insert(i->annotation);
      for (const char *note : {"Point size", "Clipping flags", "NDC", "gl_Position", "URB write",
                               "indices, point width, clip flags"})
         EXPECT_TRUE(notes.count(note)) << device << " " << note;
   }
}

// Without point size, clip distances or the generation-4 workaround the header slot is 0.
TEST(Vec4UrbWrites, PlainHeaderBeforeGeneration6)
{
   vs_urb t("gen50", 1ull << VARYING_SLOT_POS);
   t.output(VARYING_SLOT_POS, 0, 4, floats({4, 8, 2, 4, 1, 1, 1, 1}));
   t.finish_and_run();
   const std::vector<pav_vec4_insn *> header = t.into_mrf(2);
   ASSERT_EQ(header.size(), 1u);
   EXPECT_EQ(header[0]->src[0].file, PAV_IMMEDIATE_VALUE);
   for (unsigned c = 0; c < 4; c++)
      EXPECT_EQ(t.urb(0, 0, c), 0u);
   EXPECT_EQ(as_float(t.urb(0, 1, 0)), 1.0f);
   EXPECT_EQ(as_float(t.urb(0, 1, 3)), 0.25f);
}

TEST(Vec4VsVisitor, PositionOnlyShaderEndsTheThreadInOneMessage)
{
   vs_urb t("gen70", 1ull << VARYING_SLOT_POS);
   // The visitor keeps the key and program data; the base gets the key's texture part.
   EXPECT_EQ(t.v->vs_key, &t.key);
   EXPECT_EQ(t.v->vs_prog_info, &t.prog);
   EXPECT_EQ(t.v->prog_info, &t.prog.base);
   EXPECT_EQ(t.v->sampler_key, &t.key.base.sampler);
   EXPECT_FALSE(t.v->spills_forbidden);
   t.v->emit_prologue();
   t.v->build_urb_header(pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_F, 15));
   EXPECT_TRUE(t.insns().empty());
   t.output(VARYING_SLOT_POS, 0, 4, values_of(VARYING_SLOT_POS), PAV_TYPE_F, "gl_Position");
   t.finish_and_run();
   const std::vector<pav_vec4_insn *> w = t.writes();
   ASSERT_EQ(w.size(), 1u);
   EXPECT_EQ(w[0]->urb_write_flags, 12u);
   EXPECT_EQ(w[0]->mlen, 3u);
   EXPECT_EQ(w[0]->src[0].file, PAV_BAD_FILE);
   EXPECT_EQ(t.insns().back(), w[0]);
   ASSERT_EQ(t.into_mrf(3).size(), 1u);
   EXPECT_STREQ(t.into_mrf(3)[0]->annotation, "gl_Position");
   for (unsigned h = 0; h < 2; h++)
      for (unsigned c = 0; c < 4; c++) {
         EXPECT_EQ(t.urb(h, 0, c), 0u);
         EXPECT_EQ(t.urb(h, 1, c), value_of(VARYING_SLOT_POS, h, c));
      }
}

// Colours write their first component group only, saturated when the key clamps them; a colour
// never written emits nothing.
TEST(Vec4VsVisitor, ColourOutputsAreClampedPerWrittenGroup)
{
   for (bool clamp : {false, true}) {
      vs_urb t("gen75",
               1ull << VARYING_SLOT_POS | 1ull << VARYING_SLOT_COL0 | 1ull << VARYING_SLOT_BFC0 |
                  1ull << VARYING_SLOT_COL1 | 1ull << VARYING_SLOT_BFC1,
               clamp);
      // Slots: PSIZ, POS, COL0, BFC0, COL1, BFC1 in message registers 2 to 7.
      t.output(VARYING_SLOT_POS, 0, 4, values_of(VARYING_SLOT_POS));
      t.output(VARYING_SLOT_COL0, 0, 3, floats({1.5f, 0.5f, -2, 9, -0.25f, 1, 0.75f, 9}));
      t.output(VARYING_SLOT_BFC0, 0, 4, floats({2, 0, 0.5f, 1, 3, -1, 1, 0.125f}));
      t.output(VARYING_SLOT_COL1, 0, 2, floats({0.5f, 7, 9, 9, 0.5f, 7, 9, 9}));
      t.output(VARYING_SLOT_COL1, 2, 2, floats({5, 5, 9, 9, 5, 5, 9, 9}));
      t.announce(VARYING_SLOT_BFC1, 0, 4);
      t.finish_and_run();
      const std::string what = clamp ? "clamped" : "unclamped";
      ASSERT_EQ(t.into_mrf(4).size(), 1u) << what;
      const pav_vec4_insn *col0 = t.into_mrf(4)[0];
      EXPECT_EQ(col0->opcode, PAV_OPCODE_MOV) << what;
      EXPECT_EQ(unsigned(col0->saturate), clamp ? 1u : 0u) << what;
      EXPECT_EQ(col0->dst.writemask, PAV_WRITEMASK_X | PAV_WRITEMASK_Y | PAV_WRITEMASK_Z) << what;
      ASSERT_EQ(t.into_mrf(5).size(), 1u) << what;
      EXPECT_EQ(unsigned(t.into_mrf(5)[0]->saturate), clamp ? 1u : 0u) << what;
      ASSERT_EQ(t.into_mrf(6).size(), 1u) << what; // the group at component 2 is left out
      EXPECT_EQ(t.into_mrf(6)[0]->dst.writemask, PAV_WRITEMASK_X | PAV_WRITEMASK_Y) << what;
      EXPECT_TRUE(t.into_mrf(7).empty()) << what;
      auto sat = [&](float f) { return clamp ? std::fmin(std::fmax(f, 0.0f), 1.0f) : f; };
      EXPECT_EQ(as_float(t.urb(0, 2, 0)), sat(1.5f)) << what;
      EXPECT_EQ(as_float(t.urb(0, 2, 2)), sat(-2)) << what;
      EXPECT_EQ(t.urb(0, 2, 3), 0u) << what;
      EXPECT_EQ(as_float(t.urb(1, 2, 0)), sat(-0.25f)) << what;
      EXPECT_EQ(as_float(t.urb(1, 3, 1)), sat(-1)) << what;
      EXPECT_EQ(as_float(t.urb(0, 4, 1)), sat(7)) << what;
      EXPECT_EQ(t.urb(0, 4, 2), 0u) << what;
   }
}

} // namespace
