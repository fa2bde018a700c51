// The graphics pipeline packer of each generation: the order of its packets and pre-packed
// arrays, every packet read back through the batch decoder's hardware description, the
// fixed-function packets, the blend table, and a reservation failure at each step.
#include "graphics_pipeline_fixture.h"

namespace {

// Each test builds a pipeline, edits its state, packs it, then compares either the decoded batch
// or the pre-packed arrays in t->gp. State must be set before packing, since the packed words are
// what the tests read. verx10 is the generation times ten, so "< 80" covers 7 and 7.5.
class GraphicsPipeline : public genx_fixture {
 protected:
   // The pipeline comes with a vertex stage already present but no fragment stage, which is why
   // vs_fs() has to call add_fs() and the kill-pixel test starts from here.
   std::unique_ptr<gfx_test_pipeline> make() { return std::make_unique<gfx_test_pipeline>(device); }

   // A vertex and fragment pipeline with two attributes read and one colour attachment.
   std::unique_ptr<gfx_test_pipeline> vs_fs()
   {
      auto t = make();
      auto &vs = t->stages[OZK_STAGE_VS]->as<pav_vs_program_info>();
      // Sets bits 15 and 16, the inputs that match attributes 0 and 1 below. The two masks have to
      // agree for both attributes to count as read.
      vs.inputs_read = 3ull << 15;
      t->vi.attributes_valid = 3;
      t->vi.bindings_valid = 1;
      t->vi.attributes[0] = {0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
      // Offset 16 follows directly after attribute 0, whose four 32-bit floats take bytes 0 to 15
      // of binding 0.
      t->vi.attributes[1] = {0, VK_FORMAT_R32G32_SFLOAT, 16};
      t->add_fs(1);
      t->cb.attachment_count = 1;
      t->cb.attachments[0].color_blend_op = VK_BLEND_OP_ADD;
      t->cb.attachments[0].alpha_blend_op = VK_BLEND_OP_ADD;
      t->rp.color_attachment_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
      // The state points into the pipeline object itself. That holds after the return because the
      // object lives on the heap and only its owning pointer moves.
      t->state.cb = &t->cb;
      return t;
   }

   std::vector<gfx_packet> packed(gfx_test_pipeline &t)
   {
      t.emit(verx10);
      return gfx_decode(verx10, t.batch(), t.relocated());
   }
};

// ---- the order of work ---------------------------------------------------------------------

TEST_P(GraphicsPipeline, PacketOrderAndEveryFieldDecodes)
{
   auto t = vs_fs();
   const std::vector<gfx_packet> packets = packed(*t);
   EXPECT_EQ(t->gp->base.batch.status, VK_SUCCESS);
   std::vector<std::string> want;
   // An equality test, not "< 80": generation 7 alone starts with a PIPE_CONTROL, and 7.5 goes
   // straight to the URB packets.
   if (verx10 == 70)
      want.push_back("PIPE_CONTROL");
   for (const char *n : {"3DSTATE_URB_VS", "3DSTATE_URB_HS", "3DSTATE_URB_DS", "3DSTATE_URB_GS"})
      want.push_back(n);
   if (verx10 >= 80)
      want.push_back("3DSTATE_MULTISAMPLE");
   want.push_back("3DSTATE_SAMPLE_MASK");
   want.push_back("3DSTATE_VERTEX_ELEMENTS");
   // One 3DSTATE_VF_INSTANCING for each vertex element, so the name appears twice for the two
   // attributes of vs_fs(). Reading a third attribute would lengthen this list.
   if (verx10 >= 80)
      for (const char *n : {"3DSTATE_VF_INSTANCING", "3DSTATE_VF_INSTANCING", "3DSTATE_VF_SGVS"})
         want.push_back(n);
   for (const char *n : {"3DSTATE_VS", "3DSTATE_HS", "3DSTATE_TE", "3DSTATE_DS", "3DSTATE_GS",
                         "3DSTATE_VF_STATISTICS", "3DSTATE_SBE"})
      want.push_back(n);
   if (verx10 >= 80)
      want.push_back("3DSTATE_SBE_SWIZ");
   want.push_back("3DSTATE_PS");
   if (verx10 >= 80)
      want.push_back("3DSTATE_PS_EXTRA");
   // The whole list is compared, so a missing, extra or swapped packet fails here even if its own
   // fields are right.
   EXPECT_EQ(gfx_names(packets), want);
   for (const gfx_packet &p : packets)
      expect_no_stray_bits(p);

   // The pre-packed arrays: their headers, and every bit in a described field.
   const ozk_graphics_pipeline &gp = *t->gp;
   struct prepacked {
      const uint32_t *dw;
      uint32_t n;
      const char *name;
   };
   // The dword counts differ by generation because generation 8 moves part of the 3DSTATE_SF and
   // 3DSTATE_WM state into other packets. The decoder is given exactly this many dwords, so a
   // wrong count would bring in unused words or cut the packet short.
   std::vector<prepacked> arrays = {{gp.prepacked_sf, verx10 >= 80 ? 4u : 7u, "3DSTATE_SF"},
                                    {gp.prepacked_clip, 4, "3DSTATE_CLIP"},
                                    {gp.prepacked_wm, verx10 >= 80 ? 2u : 3u, "3DSTATE_WM"},
                                    {gp.prepacked_streamout, verx10 >= 80 ? 5u : 3u, "3DSTATE_STREAMOUT"}};
   if (verx10 >= 80) {
      arrays.push_back({gp.prepacked_raster, 5, "3DSTATE_RASTER"});
      arrays.push_back({gp.prepacked_ps_blend, 2, "3DSTATE_PS_BLEND"});
   }
   for (const prepacked &a : arrays) {
      const std::vector<gfx_packet> d = gfx_decode(verx10, a.dw, a.n);
      ASSERT_EQ(d.size(), 1u) << a.name;
      EXPECT_EQ(d[0].name, a.name);
      expect_no_stray_bits(d[0], "pre-packed ");
   }
   // A blend entry is a bare structure with no packet header, so gfx_decode() can't recognise it.
   // Its description is looked up by name and its fields are decoded by hand.
   korva_group *entry = korva_spec_find_struct(gfx_spec_for(verx10), "BLEND_STATE_ENTRY");
   ASSERT_NE(entry, nullptr);
   gfx_packet blend;
   blend.name = "BLEND_STATE_ENTRY";
   // From generation 8, dword 0 is a header shared by all entries, so entry 0 is dwords 1 and 2.
   // Before that the entries start at once, and entry 0 is dwords 0 and 1.
   blend.dw.assign(gp.prepacked_blend_state + (verx10 >= 80 ? 1 : 0),
                   gp.prepacked_blend_state + (verx10 >= 80 ? 3 : 2));
   // Every bit starts out as stray, so whatever is left after the decode belongs to no described
   // field.
   blend.stray = blend.dw;
   gfx_decode_fields(entry, blend.dw.data(), blend.dw.data() + 2, "", blend, true);
   expect_no_stray_bits(blend);
   // The entry's second dword carries 0xb, binary 1011: bits 2 and 3 hold this 2, and bits 0 and 1
   // are the two clamp enables.
   EXPECT_EQ(blend["Color Clamp Range"], 2u);
}

// The fixed-function packets of a plain pipeline, dword for dword.
TEST_P(GraphicsPipeline, FixedFunctionGoldens)
{
   auto t = vs_fs();
   packed(*t);
   const ozk_graphics_pipeline &gp = *t->gp;
   // No point size written: width 1.0 from the state; provoking vertex first.
   const uint32_t sf3 = 0x02000000 | 1u << 14 | 1u << 11 | 8;
   if (verx10 < 80) {
      // The low byte of each header is the packet's length minus two: 7 dwords give 0x78130005
      // here, and the 4-dword form of generation 8 gives 0x78130002.
      EXPECT_EQ(std::vector<uint32_t>(gp.prepacked_sf, gp.prepacked_sf + 7),
                (std::vector<uint32_t>{0x78130005, 0x402, 0x800, sf3, 0, 0, 0}));
      // Before generation 8 the clip packet also holds the cull mode (bits 16 and 17) and the
      // front winding (bit 20). The generation 8 golden has neither.
      EXPECT_EQ(std::vector<uint32_t>(gp.prepacked_clip, gp.prepacked_clip + 4),
                (std::vector<uint32_t>{0x78120002, 0x40400 | 1u << 16 | 1u << 20,
                                       0xc4000001 | 1u << 27, 0x3ffe0}));
   } else {
      EXPECT_EQ(std::vector<uint32_t>(gp.prepacked_sf, gp.prepacked_sf + 4),
                (std::vector<uint32_t>{0x78130002, 0x402, 0, sf3}));
      EXPECT_EQ(std::vector<uint32_t>(gp.prepacked_raster, gp.prepacked_raster + 5),
                (std::vector<uint32_t>{0x78500003, 0x3, 0, 0, 0}));
      EXPECT_EQ(std::vector<uint32_t>(gp.prepacked_clip, gp.prepacked_clip + 4),
                (std::vector<uint32_t>{0x78120002, 0x40400, 0xc4000001, 0x3ffe0}));
   }
   const std::vector<gfx_packet> packets = gfx_decode(verx10, t->batch(), t->relocated());
   const gfx_packet *mask = gfx_find(packets, "3DSTATE_SAMPLE_MASK");
   ASSERT_NE(mask, nullptr);
   EXPECT_EQ(mask->dw[1], verx10 >= 80 ? 0xffffu : 0xffu) << "all samples without multisample state";
}

// One row of pipeline state with the words it must give. The cull, front and polygon values are
// Vulkan's, and the last three members are hardware bits.
struct raster_case {
   const char *name;
   uint32_t provoking;
   uint64_t slots; // what the last stage writes
   uint32_t viewports;
   uint32_t cull, front, polygon;
   // The provoking vertex is stored in both packets and must agree. In the "last" row, sf3 holds
   // 2, 1 and 2 from bits 29, 27 and 25, and clip2_pv 0x26 is binary 10 01 10, the same three
   // choices.
   uint32_t sf3, clip2_pv, clip3;
};

TEST_P(GraphicsPipeline, ProvokingVertexPointWidthLayerAndViewport)
{
   const uint64_t pos = 1, psiz = 1ull << 12, layer = 1ull << 22, vpi = 1ull << 23;
   // In clip3, bit 5 forces layer zero, so writing the layer turns 0x3ffe0 into 0x3ffc0. The low
   // bits hold the highest viewport index, 4 - 1 = 3, but only if the shader writes the index;
   // otherwise they stay 0 even with four viewports.
   const raster_case cases[] = {
      {"first", 0, pos, 1, 0, 0, 0, 0x02000000 | 0x4000 | 0x808, 0x1, 0x3ffe0},
      {"last", 1, pos, 1, 0, 0, 0, 2u << 29 | 1u << 27 | 2u << 25 | 0x4000 | 0x808, 0x26, 0x3ffe0},
      {"point size written", 0, pos | psiz, 1, 0, 0, 0, 0x02000000 | 0x4000, 0x1, 0x3ffe0},
      {"layer written", 0, pos | layer, 1, 0, 0, 0, 0x02000000 | 0x4808, 0x1, 0x3ffc0},
      {"viewport index, 4 viewports", 0, pos | vpi, 4, 2, 1, 1, 0x02004808, 0x1, 0x3ffe3},
      {"4 viewports, index not written", 0, pos, 4, 3, 0, 2, 0x02004808, 0x1, 0x3ffe0},
   };
   for (const raster_case &c : cases) {
      auto t = vs_fs();
      t->rs.provoking_vertex = c.provoking;
      t->rs.cull_mode = c.cull;
      t->rs.front_face = c.front;
      t->gp->polygon_mode = c.polygon;
      t->vp.viewport_count = (uint8_t)c.viewports;
      // With no tessellation or geometry stage, the vertex shader is the last one before
      // rasterisation, so its output slots decide the point width source, the layer and the
      // viewport limit.
      gfx_test_pipeline::set_vue_slots(*t->stages[OZK_STAGE_VS], c.slots);
      packed(*t);
      const ozk_graphics_pipeline &gp = *t->gp;
      EXPECT_EQ(gp.prepacked_sf[3], c.sf3) << c.name;
      EXPECT_EQ(gp.prepacked_clip[2] & 0x3f, c.clip2_pv) << c.name;
      EXPECT_EQ(gp.prepacked_clip[3], c.clip3) << c.name;
      // One polygon mode fills both the front and the back field: mode 1 gives 0x28 and mode 2
      // gives 0x50.
      const uint32_t fill = c.polygon << 5 | c.polygon << 3;
      if (verx10 < 80) {
         // Indexed by Vulkan cull mode: none, front, back, both. For the fourth viewport-index
         // row, cull 2 and front 1 (clockwise) give 0x40400 | 3 << 16 = 0x70400, with bit 20 clear
         // because it marks counter-clockwise fronts.
         const uint32_t cull_hw[4] = {1, 2, 3, 0};
         EXPECT_EQ(gp.prepacked_clip[1], 0x40400 | cull_hw[c.cull] << 16 | (c.front ? 0u : 1u) << 20)
            << c.name;
         EXPECT_EQ(gp.prepacked_sf[1], 0x402 | fill) << c.name;
      } else {
         // The cull mode and front face leave no trace here: from generation 8 the pre-packed
         // raster dword depends only on the polygon mode in these cases.
         EXPECT_EQ(gp.prepacked_raster[1], 0x3 | fill) << c.name;
      }
   }
}

// The depth attachment's format reaches 3DSTATE_SF on generations 7 and 7.5; the multisample
// state reaches the sample mask (masked to the generation's width) and the clip distances the
// clip packet.
TEST_P(GraphicsPipeline, DepthFormatSampleMaskAndClipDistances)
{
   auto t = vs_fs();
   t->rp.depth_attachment_format = VK_FORMAT_D32_SFLOAT;
   t->ms.sample_mask = 0x1234;
   t->ms.rasterization_samples = 4;
   t->state.ms = &t->ms;
   // The pipeline keeps its own sample count beside the one in the multisample state, so the test
   // sets both to 4.
   t->gp->rasterization_samples = 4;
   t->gp->negative_one_to_one = 1;
   t->stages[OZK_STAGE_VS]->vue().clip_distance_mask = 0x1ff; // past the 8-bit field
   t->stages[OZK_STAGE_VS]->vue().cull_distance_mask = 0x3;
   const std::vector<gfx_packet> packets = packed(*t);
   const gfx_packet *mask = gfx_find(packets, "3DSTATE_SAMPLE_MASK");
   ASSERT_NE(mask, nullptr);
   // The mask field is 8 bits wide before generation 8 and 16 bits from then on, so 0x1234 is cut
   // to 0x34 or kept whole.
   EXPECT_EQ(mask->dw[1], verx10 >= 80 ? 0x1234u : 0x34u);
   const ozk_graphics_pipeline &gp = *t->gp;
   // Bit 30 is set in the plain pipeline's golden, 0xc4000001, and has to drop out for a depth
   // range of -1 to 1.
   EXPECT_EQ(gp.prepacked_clip[2] >> 30 & 1, 0u) << "API Mode follows negative-one-to-one";
   if (verx10 < 80) {
      EXPECT_EQ(gp.prepacked_sf[1] >> 12 & 7, 1u) << "D32_FLOAT";
      EXPECT_EQ(gp.prepacked_clip[1] & 0xff, 0x3u);
      EXPECT_EQ(gp.prepacked_clip[2] >> 16 & 0xff, 0xffu);
   } else {
      const gfx_packet *ms = gfx_find(packets, "3DSTATE_MULTISAMPLE");
      ASSERT_NE(ms, nullptr);
      // The field holds the base-two logarithm of the sample count from bit 1 up: 4 samples are 2,
      // so the dword is 4.
      EXPECT_EQ(ms->dw[1], 2u << 1) << "4 samples";
   }
}

// ---- blend state -----------------------------------------------------------------------------

struct blend_att {
   bool enable;
   // Factors and operations are given as Vulkan values, while hw() takes hardware codes, so a
   // comparison of the two checks the translation.
   uint8_t src, dst, src_a, dst_a;
   uint32_t op, op_a;
};

// with() builds a pipeline from a list of attachments, entry() reads back what was packed, and
// hw() builds the words expected for it.
class Blend : public GraphicsPipeline {
 protected:
   // Entry i's two dwords.
   std::vector<uint32_t> entry(const gfx_test_pipeline &t, uint32_t i)
   {
      // Entries are two dwords each. Entry 2 is dwords 5 and 6 on generation 8, after the header,
      // and dwords 4 and 5 before it.
      const uint32_t *b = t.gp->prepacked_blend_state + (verx10 >= 80 ? 1 : 0) + 2 * i;
      return {b[0], b[1]};
   }
   // The attachment count and the number of colour outputs are set apart, so a test can give the
   // shader more slots than there are attachments.
   std::unique_ptr<gfx_test_pipeline> with(const std::vector<blend_att> &atts, uint32_t slots)
   {
      auto t = vs_fs();
      // vs_fs() has already added a fragment stage with one output. The stage and the pipeline's
      // pointer to it are cleared together before add_fs() puts in one with the wanted slot count.
      t->stages[OZK_STAGE_FS].reset();
      t->gp->shaders[OZK_STAGE_FS] = nullptr;
      t->add_fs(slots);
      t->cb.attachment_count = (uint8_t)atts.size();
      for (size_t i = 0; i < atts.size(); i++) {
         vk_cb_attachment &a = t->cb.attachments[i];
         a.blend_enable = atts[i].enable;
         a.src_color_factor = atts[i].src;
         a.dst_color_factor = atts[i].dst;
         a.src_alpha_factor = atts[i].src_a;
         a.dst_alpha_factor = atts[i].dst_a;
         a.color_blend_op = atts[i].op;
         a.alpha_blend_op = atts[i].op_a;
         t->rp.color_attachment_formats[i] = VK_FORMAT_R8G8B8A8_UNORM;
      }
      return t;
   }
   // The entry as generation 7's or 8's layout packs these hardware values.
   std::vector<uint32_t> hw(bool blend, bool independent, uint32_t src, uint32_t dst, uint32_t op,
                            uint32_t src_a, uint32_t dst_a, uint32_t op_a, bool logic = false)
   {
      // Generation 7 stores the independent-alpha flag in each entry, at bit 30. Generation 8 has
      // it once in the shared header, so the argument is ignored there and tests check the header
      // instead.
      if (verx10 < 80)
         return {dst | src << 5 | op << 11 | dst_a << 15 | src_a << 20 | op_a << 26 |
                    (uint32_t)independent << 30 | (uint32_t)blend << 31,
                 0xb | (uint32_t)logic << 22};
      return {op_a << 5 | dst_a << 8 | src_a << 13 | op << 18 | dst << 21 | src << 26 |
                 (uint32_t)blend << 31,
              0xb | (uint32_t)logic << 31};
   }
};

TEST_P(Blend, FactorsOperationsAndMinMax)
{
   const blend_att classic = {true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                              VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                              VK_BLEND_OP_ADD};
   const blend_att minmax = {true, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_SRC_COLOR,
                             VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_MIN,
                             VK_BLEND_OP_MAX};
   const blend_att sub = {false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE,
                          VK_BLEND_FACTOR_ONE, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT};
   // Slot 3 names attachment 3, past the attachment count: the disabled entry.
   auto t = with({classic, minmax, sub}, 4);
   packed(*t);
   // Source alpha is hardware code 3, one minus source alpha 19, ONE 1 and ZERO 17. Colour and
   // alpha factors differ, which sets the independence flag.
   EXPECT_EQ(entry(*t, 0), hw(true, true, 3, 19, 0, 1, 17, 0));
   // Vulkan's MIN and MAX ignore the factors but the hardware applies them first, so both become
   // ONE. The flag stays set because the operations still differ, 3 against 4.
   EXPECT_EQ(entry(*t, 1), hw(true, true, 1, 1, 3, 1, 1, 4)) << "MIN and MAX blend with ONE";
   // With blending off the factors and operations are still packed; only the enable bit is clear.
   EXPECT_EQ(entry(*t, 2), hw(false, true, 1, 1, 1, 1, 1, 2));
   // The disabled entry has just its four channel write-disable bits set, and not even the 0xb
   // clamp bits of a normal entry.
   EXPECT_EQ(entry(*t, 3), verx10 < 80 ? (std::vector<uint32_t>{0, 0x0f000000})
                                       : (std::vector<uint32_t>{0xf, 0}));
   EXPECT_EQ(entry(*t, 4), (std::vector<uint32_t>{0, 0})) << "only the colour slots";
   if (verx10 >= 80) {
      EXPECT_EQ(t->gp->prepacked_blend_state[0], 1u << 30) << "the independence flags ORed";
      EXPECT_EQ(t->gp->prepacked_ps_blend[0], 0x784d0000u);
      // Repeats slot 0 in another layout: source alpha 1, destination alpha 17, source 3 and
      // destination 19, with bit 7 for independent alpha and bit 29 for the blend enable.
      EXPECT_EQ(t->gp->prepacked_ps_blend[1],
                1u << 7 | 1u << 29 | 1u << 24 | 17u << 19 | 3u << 14 | 19u << 9)
         << "slot 0's blend";
   }
   EXPECT_FALSE(t->gp->kill_pixel);
   EXPECT_TRUE(messages.empty());
}

TEST_P(Blend, LogicOpsOnlyOnUnormAndIntegerTargets)
{
   const blend_att on = {true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE,
                         VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_OP_ADD};
   auto t = with({on, on, on, on}, 4);
   t->cb.logic_op_enable = true;
   t->rp.color_attachment_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
   t->rp.color_attachment_formats[1] = VK_FORMAT_R16G16B16A16_SFLOAT;
   t->rp.color_attachment_formats[2] = VK_FORMAT_R8G8B8A8_SRGB;
   t->rp.color_attachment_formats[3] = VK_FORMAT_R32_UINT;
   packed(*t);
   // A logic operation turns blending off for the whole pipeline. The float and sRGB targets
   // therefore lose their blend too, though they get no logic operation in its place.
   EXPECT_EQ(entry(*t, 0), hw(false, false, 1, 17, 0, 1, 17, 0, true));
   EXPECT_EQ(entry(*t, 1), hw(false, false, 1, 17, 0, 1, 17, 0, false)) << "float";
   EXPECT_EQ(entry(*t, 2), hw(false, false, 1, 17, 0, 1, 17, 0, false)) << "sRGB";
   EXPECT_EQ(entry(*t, 3), hw(false, false, 1, 17, 0, 1, 17, 0, true)) << "integer";
}

TEST_P(Blend, DualSourceFactorsWithoutASecondOutputWarnOncePerEntry)
{
   const blend_att src1 = {true, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
                           VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                           VK_BLEND_OP_ADD};
   const blend_att plain = {true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE,
                            VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_OP_ADD};
   const std::string text = "Enabled dual-src blend factors without writing both targets in the "
                            "shader.  Blending with a second colour of zero to avoid GPU hangs.";
   auto t = with({src1, plain, src1}, 3);
   // Drops anything reported during setup, so the count below covers packing alone.
   messages.clear();
   packed(*t);
   // The entry still blends, its factors from the second colour those of a second colour of
   // zero (SRC1_COLOR as ZERO, ONE_MINUS_SRC1_ALPHA as ONE).
   EXPECT_EQ(entry(*t, 0), hw(true, true, 17, 1, 0, 1, 17, 0)) << "blends with a second colour of zero";
   EXPECT_EQ(entry(*t, 1), hw(true, false, 1, 17, 0, 1, 17, 0));
   EXPECT_EQ(std::count(messages.begin(), messages.end(), text), 2) << "one per offending entry";

   // A program that writes the second colour keeps the blend, and sets Dual Source Blend
   // Enable in 3DSTATE_PS on generations 7 and 7.5.
   auto d = with({src1}, 1);
   d->stages[OZK_STAGE_FS]->as<pav_fragment_program_info>().dual_src_blend = 1;
   messages.clear();
   const std::vector<gfx_packet> packets = packed(*d);
   // With the second output written, the real dual-source codes 9 and 26 are packed in place of 17
   // and 1.
   EXPECT_EQ(entry(*d, 0), hw(true, true, 9, 26, 0, 1, 17, 0));
   EXPECT_TRUE(messages.empty());
   if (verx10 < 80) {
      const gfx_packet *ps = gfx_find(packets, "3DSTATE_PS");
      ASSERT_NE(ps, nullptr);
      EXPECT_EQ((*ps)["Dual Source Blend Enable"], 1u);
   }
}

TEST_P(Blend, AlphaToCoverageAndKillPixel)
{
   struct kcase {
      const char *name;
      bool fs, discard, omask, a2c, feedback;
      bool kill;
   } cases[] = {
      {"no fragment stage", false, false, false, true, true, false},
      {"nothing", true, false, false, false, false, false},
      {"discard", true, true, false, false, false, true},
      {"sample mask written", true, false, true, false, false, true},
      {"alpha to coverage", true, false, false, true, false, true},
      {"feedback loop", true, false, false, false, true, true},
   };
   for (const kcase &c : cases) {
      // Starts from make() because vs_fs() would already have added a fragment stage, and the
      // first row needs none.
      auto t = make();
      if (c.fs) {
         auto &fs = t->add_fs(1).as<pav_fragment_program_info>();
         fs.uses_kill = c.discard;
         fs.uses_omask = c.omask;
         t->cb.attachment_count = 1;
         t->state.cb = &t->cb;
      }
      t->ms.rasterization_samples = 1;
      t->ms.alpha_to_coverage_enable = c.a2c;
      t->ms.alpha_to_one_enable = true;
      t->state.ms = &t->ms;
      t->gp->base.flags = c.feedback ? OZK_CREATE_DS_FEEDBACK_LOOP : 0;
      packed(*t);
      EXPECT_EQ(t->gp->kill_pixel, c.kill) << c.name;
      if (verx10 >= 80) {
         // Alpha to one is on in every row, so bit 29 is always expected and only bit 31 follows
         // alpha to coverage. This header is written even without a fragment stage.
         EXPECT_EQ(t->gp->prepacked_blend_state[0], (c.a2c ? 1u << 31 : 0u) | 1u << 29) << c.name;
         EXPECT_EQ(t->gp->prepacked_ps_blend[1] >> 31, c.a2c ? 1u : 0u) << c.name;
      } else if (!c.fs) {
         for (uint32_t dw : t->gp->prepacked_blend_state)
            EXPECT_EQ(dw, 0u) << "no entries without a fragment stage";
      } else {
         // Before generation 8 the same two flags sit at the top of the entry's second dword, so
         // the shift gives 3 with alpha to coverage and 1 without.
         EXPECT_EQ(t->gp->prepacked_blend_state[1] >> 30, (c.a2c ? 2u : 0u) | 1u) << c.name;
      }
   }
}

// Every stage, transform feedback and vertex input: the pipeline batch appended to a command
// buffer walks on korva-sim, which checks each packet's length against the description.
TEST_P(GraphicsPipeline, WholePipelineBatchWalksOnTheSimulator)
{
   auto t = vs_fs();
   t->add(OZK_STAGE_TCS).as<pav_tcs_program_info>().instances = 1;
   t->add(OZK_STAGE_TES).as<pav_tes_program_info>().domain = 1;
   gfx_test_stage &gs = t->add(OZK_STAGE_GS);
   gs.as<pav_gs_program_info>().invocations = 2;
   gfx_test_pipeline::set_vue_slots(gs, 1ull << 0 | 1ull << 32);
   // The stage owns this zeroed storage, with room for two outputs, and x points into it. It must
   // not be resized after this, or both x and bin.xfb_info would dangle.
   gs.xfb.assign(nir_xfb_info_size(2), 0);
   auto *x = (nir_xfb_info *)gs.xfb.data();
   x->buffers_written = 1;
   x->buffers[0].stride = 32;
   x->output_count = 2;
   x->outputs[0] = {0, 0, 0, 32, {}, 0xf, 0, 0};
   // Starts at byte 24 although output 0 ends at 16, which leaves a gap of 8 bytes between them.
   // Its two components end at 24 + 8 = 32, the buffer's stride.
   x->outputs[1] = {0, 0, 24, 32, {}, 0x3, 0, 0};
   gs.bin.xfb_info = x;
   t->emit(verx10);
   ASSERT_EQ(t->gp->base.batch.status, VK_SUCCESS);
   const std::vector<gfx_packet> packets = gfx_decode(verx10, t->batch(), t->relocated());
   // Makes sure transform feedback reached the batch, so the walk below really covers the
   // variable-length declaration list.
   ASSERT_NE(gfx_find(packets, "3DSTATE_SO_DECL_LIST"), nullptr);
   ozk_batch_append_batch(&cmd->batch, &t->gp->base.batch);
   const korva_sim_exec_record r = run();
   EXPECT_TRUE(r.walk.error.empty()) << r.walk.error;
   std::vector<std::string> want = gfx_names(packets);
   std::vector<std::string> walked = names(r);
   // PIPE_CONTROL is taken out of both lists so that flushes around the appended batch can't upset
   // the comparison. The other packets must still match in order.
   walked.erase(std::remove(walked.begin(), walked.end(), "PIPE_CONTROL"), walked.end());
   want.erase(std::remove(want.begin(), want.end(), "PIPE_CONTROL"), want.end());
   EXPECT_EQ(walked, want);
}

// ---- failures --------------------------------------------------------------------------------

// A batch that runs out at any packet keeps the packets before it, returns the error, and still
// fills every pre-packed array as a whole batch does.
TEST_P(GraphicsPipeline, ReservationFailureAtEachStep)
{
   auto full = vs_fs();
   const std::vector<gfx_packet> packets = packed(*full);
   const std::vector<uint32_t> whole = full->batch();
   ASSERT_EQ(full->gp->base.batch.status, VK_SUCCESS);
   uint32_t offset = 0;
   for (const gfx_packet &p : packets) {
      // The batch gets exactly the bytes of the packets before p, so p is the first that doesn't
      // fit. offset counts dwords, hence the * 4; the first round has no room at all.
      auto t = std::make_unique<gfx_test_pipeline>(device, offset * 4);
      auto &vs = t->stages[OZK_STAGE_VS]->as<pav_vs_program_info>();
      vs = full->stages[OZK_STAGE_VS]->as<pav_vs_program_info>();
      t->vi = full->vi;
      t->add_fs(1);
      t->cb = full->cb;
      t->rp = full->rp;
      // Points at this pipeline's own copy of the blend state, not at full's, so the two pipelines
      // share no state here.
      t->state.cb = &t->cb;
      t->emit(verx10);
      EXPECT_EQ(t->gp->base.batch.status, VK_ERROR_OUT_OF_HOST_MEMORY) << p.name;
      const std::vector<uint32_t> got = t->batch();
      EXPECT_EQ(got, std::vector<uint32_t>(whole.begin(), whole.begin() + offset))
         << "the packets before " << p.name;
      // The arrays are compared at their full size, so dwords a generation doesn't use must match
      // as well.
      const ozk_graphics_pipeline &a = *t->gp, &b = *full->gp;
      EXPECT_EQ(memcmp(a.prepacked_sf, b.prepacked_sf, sizeof(a.prepacked_sf)), 0) << p.name;
      EXPECT_EQ(memcmp(a.prepacked_raster, b.prepacked_raster, sizeof(a.prepacked_raster)), 0);
      EXPECT_EQ(memcmp(a.prepacked_clip, b.prepacked_clip, sizeof(a.prepacked_clip)), 0);
      EXPECT_EQ(memcmp(a.prepacked_wm, b.prepacked_wm, sizeof(a.prepacked_wm)), 0);
      EXPECT_EQ(memcmp(a.prepacked_ps_blend, b.prepacked_ps_blend, sizeof(a.prepacked_ps_blend)), 0);
      EXPECT_EQ(memcmp(a.prepacked_blend_state, b.prepacked_blend_state,
                       sizeof(a.prepacked_blend_state)), 0);
      EXPECT_EQ(memcmp(a.prepacked_streamout, b.prepacked_streamout, sizeof(a.prepacked_streamout)), 0);
      // Moves on by the whole packet, which relies on the decoded packets covering the batch
      // without gaps.
      offset += (uint32_t)p.dw.size();
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, GraphicsPipeline, ::testing::ValuesIn(genx_cases),
                         genx_case_name);
// Blend derives from GraphicsPipeline but is a test suite of its own, so it needs its own
// instantiation, and the base suite's tests don't run again under it.
INSTANTIATE_TEST_SUITE_P(Generations, Blend, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
