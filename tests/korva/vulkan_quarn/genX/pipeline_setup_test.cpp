// The setup packets of a graphics pipeline on each generation, read back through the batch
// decoder: vertex elements, the URB partition, fragment attribute setup and stream-output
// declarations.
#include "graphics_pipeline_fixture.h"
#include "korva/qsf/qsf_format.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"

namespace {

// Base of the suites below. A test builds a pipeline, changes its inputs, calls one packer through
// run() and compares decoded fields by name, so that most checks do not depend on where a
// generation places a field.
class PipelineSetup : public genx_fixture {
 protected:
   std::unique_ptr<gfx_test_pipeline> make() { return std::make_unique<gfx_test_pipeline>(device); }
   bool gen8() const { return verx10 >= 80; }
   gfx_pipeline_fns fns() const { return gfx_pipeline_fns_for(verx10); }

   // The packets one packer writes into the pipeline batch.
   template <typename F>
   std::vector<gfx_packet> run(gfx_test_pipeline &t, F &&pack)
   {
      // The packer has to write into t's own batch: the packets are whatever lies between this
      // position and batch.next afterwards. Lengths and the relocation offset are counted in
      // dwords, not bytes.
      const char *before = t.gp->base.batch.next;
      pack();
      const auto *b = (const uint32_t *)before;
      const std::vector<gfx_packet> packets =
         gfx_decode(verx10, b, (size_t)((const uint32_t *)t.gp->base.batch.next - b),
                    t.relocated((size_t)(b - (const uint32_t *)t.gp->base.batch.start)));
      // Done here so that each test gets the check for every packet it decodes, including packets
      // whose fields it never reads.
      for (const gfx_packet &p : packets)
         expect_no_stray_bits(p);
      return packets;
   }
};

// ---- vertex elements --------------------------------------------------------------------------

struct element {
   // Every member is a uint64_t, which leaves no padding between them. The memcmp in operator==
   // relies on that, so a narrower member would need a comparison by member instead.
   uint64_t buffer, format, offset;
   // Component controls: 0 stores nothing, 1 takes the source channel, 2 stores zero, 3 stores
   // 1.0, 4 stores integer 1. Codes 5 and 6 store the vertex id and the instance id.
   uint64_t c0, c1, c2, c3;
};

std::vector<element> elements_of(const gfx_packet &p)
{
   std::vector<element> out;
   // The decoder names fields by element index, so the first index without a Valid field ends the
   // list. An element that is present but not valid is reported as a failure.
   for (uint32_t e = 0; p.f.count("Element[" + std::to_string(e) + "].Valid"); e++) {
      const std::string k = "Element[" + std::to_string(e) + "].";
      EXPECT_EQ(p[k + "Valid"], 1u);
      out.push_back({p[k + "Vertex Buffer Index"], p[k + "Source Element Format"],
                     p[k + "Source Element Offset"], p[k + "Component 0 Control"],
                     p[k + "Component 1 Control"], p[k + "Component 2 Control"],
                     p[k + "Component 3 Control"]});
   }
   return out;
}

bool operator==(const element &a, const element &b)
{
   return memcmp(&a, &b, sizeof(a)) == 0;
}

std::ostream &operator<<(std::ostream &o, const element &e)
{
   return o << "{vb " << e.buffer << " fmt " << e.format << " off " << e.offset << " " << e.c0
            << e.c1 << e.c2 << e.c3 << "}";
}

TEST_P(PipelineSetup, VertexElementFormatRules)
{
   auto t = make();
   auto &vs = t->stages[OZK_STAGE_VS]->as<pav_vs_program_info>();
   // Locations 0 to 5 read, 6 valid but not read; a 64-bit input at location 3 covers 3 and
   // 4, its two-channel format one slot of them: an element of blue 0 and alpha 1.0 fills the
   // other.
   vs.inputs_read = 0x3full << 15;
   // Bit 15 stands for location 0 in both masks, so this sets the bits of locations 3 and 4.
   vs.double_inputs_read = 3ull << (15 + 3);
   // 0x6f sets locations 0 to 3, 5 and 6. Location 4 has no attribute of its own, being the second
   // half of the 64-bit input at 3.
   t->vi.attributes_valid = 0x6f;
   t->vi.bindings_valid = 0x3;
   t->vi.bindings[1].input_rate = VK_VERTEX_INPUT_RATE_INSTANCE;
   t->vi.bindings[1].divisor = 0;
   t->vi.attributes[0] = {0, VK_FORMAT_R32G32B32_SFLOAT, 0};
   t->vi.attributes[1] = {0, VK_FORMAT_R32G32B32_UINT, 12};
   t->vi.attributes[2] = {1, VK_FORMAT_R8G8_UNORM, 4096 + 8}; // past the 12-bit field
   t->vi.attributes[3] = {0, VK_FORMAT_R64G64_SFLOAT, 24};
   t->vi.attributes[5] = {1, VK_FORMAT_R16_SINT, 2};
   t->vi.attributes[6] = {0, VK_FORMAT_R32_SFLOAT, 40};
   const std::vector<gfx_packet> packets =
      run(*t, [&] { fns().vertex_elements(t->gp.get(), &t->gp->base.batch, &t->vi); });
   ASSERT_FALSE(packets.empty());
   const std::vector<element> got = elements_of(packets[0]);
   // Expected formats come from the driver's own lookup for this device, so the table below tests
   // which format each element gets, not how the format is encoded.
   auto fmt = [&](VkFormat f) {
      return (uint64_t)ozk_plane_format_for_aspect(device->info, f, VK_IMAGE_ASPECT_COLOR_BIT,
                                                   VK_IMAGE_TILING_LINEAR).format;
   };
   // Elements follow location order: 0, 1, 2, then 3 twice, then 5. Location 6 is valid but unread
   // and must not appear.
   const std::vector<element> want = {
      {0, fmt(VK_FORMAT_R32G32B32_SFLOAT), 0, 1, 1, 1, 3},     // float: alpha 1.0
      {0, fmt(VK_FORMAT_R32G32B32_UINT), 12, 1, 1, 1, 4},      // integer: alpha integer 1
      {1, fmt(VK_FORMAT_R8G8_UNORM), 8, 1, 1, 2, 3},           // offset masked to 12 bits
      {0, fmt(VK_FORMAT_R64G64_SFLOAT), 24, 1, 1, 0, 0},       // raw 64-bit: nothing stored
      {0, fmt(VK_FORMAT_R64G64_SFLOAT), 24, 2, 3, 0, 0},       // the input's second slot
      {1, fmt(VK_FORMAT_R16_SINT), 2, 1, 2, 2, 4},
   };
   EXPECT_EQ(got, want);
   // The element packet is packets[0], so element i has its instancing packet at packets[1 + i].
   // packets[3] is therefore element 2, the attribute at location 2, which reads from binding 1.
   if (gen8()) {
      // One VF_INSTANCING per element, then VF_SGVS.
      ASSERT_EQ(packets.size(), 1u + 6u + 1u);
      EXPECT_EQ(packets[3]["Instancing Enable"], 1u) << "binding 1 is per instance";
      EXPECT_EQ(packets[3]["Instance Data Step Rate"], 0u) << "divisor 0";
      EXPECT_EQ(packets[1]["Instancing Enable"], 0u);
      EXPECT_EQ(packets[1]["Instance Data Step Rate"], 1u);
      EXPECT_EQ(packets.back().name, "3DSTATE_VF_SGVS");
   } else {
      EXPECT_EQ(packets.size(), 1u);
   }
}

TEST_P(PipelineSetup, VertexElementSystemValues)
{
   struct scase {
      const char *name;
      bool vid, iid, first, base, draw;
      std::vector<element> want;
   };
   const uint64_t rg32 = QSF_FORMAT_R32G32_UINT, r32 = QSF_FORMAT_R32_UINT;
   // Before generation 8 the element itself stores the two ids, with codes 5 and 6. On generation
   // 8 it stores zeros there, and 3DSTATE_VF_SGVS puts the ids into components 2 and 3.
   const uint64_t c2 = gen8() ? 2 : 5, c3 = gen8() ? 2 : 6;
   // Buffer 31 supplies the first vertex and base instance pair and buffer 32 the draw id.
   // Components 0 and 1 read buffer 31 only if one of the pair is used, and are zero otherwise.
   // With no inputs at all, one element of zeros remains.
   const scase cases[] = {
      {"no inputs", false, false, false, false, false, {{0, 0, 0, 2, 2, 2, 2}}},
      {"vertex and instance id", true, true, false, false, false, {{31, rg32, 0, 2, 2, c2, c3}}},
      {"first vertex", false, false, true, false, false, {{31, rg32, 0, 1, 1, c2, c3}}},
      {"base instance and draw id", false, false, false, true, true,
       {{31, rg32, 0, 1, 1, c2, c3}, {32, r32, 0, 1, 2, 2, 2}}},
      {"draw id only", false, false, false, false, true, {{32, r32, 0, 1, 2, 2, 2}}},
   };
   for (const scase &c : cases) {
      // A new pipeline for each case keeps the flags and packets of one case out of the next.
      auto t = make();
      auto &vs = t->stages[OZK_STAGE_VS]->as<pav_vs_program_info>();
      vs.uses_vertexid = c.vid;
      vs.uses_instanceid = c.iid;
      vs.uses_firstvertex = c.first;
      vs.uses_baseinstance = c.base;
      vs.uses_drawid = c.draw;
      const std::vector<gfx_packet> packets =
         run(*t, [&] { fns().vertex_elements(t->gp.get(), &t->gp->base.batch, &t->vi); });
      ASSERT_FALSE(packets.empty());
      EXPECT_EQ(elements_of(packets[0]), c.want) << c.name;
      if (!gen8())
         continue;
      const gfx_packet *sgvs = gfx_find(packets, "3DSTATE_VF_SGVS");
      ASSERT_NE(sgvs, nullptr);
      EXPECT_EQ((*sgvs)["VertexID Enable"], c.vid ? 1u : 0u) << c.name;
      EXPECT_EQ((*sgvs)["InstanceID Enable"], c.iid ? 1u : 0u) << c.name;
      EXPECT_EQ((*sgvs)["VertexID Component Number"], 2u);
      EXPECT_EQ((*sgvs)["InstanceID Component Number"], 3u);
      // The ids belong to the first element in these cases, as no vertex attribute comes before
      // it.
      EXPECT_EQ((*sgvs)["VertexID Element Offset"], 0u);
   }
}

// Per-instance step rates are multiplied by the pipeline's instance multiplier (multiview).
TEST_P(PipelineSetup, InstanceStepRates)
{
   // Only generation 8 writes step rates into the pipeline batch; before it the packer writes the
   // element packet alone.
   if (!gen8())
      GTEST_SKIP() << "generation 8 only";
   auto t = make();
   t->gp->instance_multiplier = 2;
   t->stages[OZK_STAGE_VS]->as<pav_vs_program_info>().inputs_read = 1ull << 15;
   t->vi.attributes_valid = 1;
   t->vi.bindings_valid = 1;
   // Divisor 3 times the instance multiplier 2 gives the step rate of 6 expected below.
   t->vi.bindings[0] = {16, VK_VERTEX_INPUT_RATE_INSTANCE, 3};
   t->vi.attributes[0] = {0, VK_FORMAT_R32_SFLOAT, 0};
   const std::vector<gfx_packet> packets =
      run(*t, [&] { fns().vertex_elements(t->gp.get(), &t->gp->base.batch, &t->vi); });
   ASSERT_GE(packets.size(), 2u);
   EXPECT_EQ(packets[1]["Instance Data Step Rate"], 6u);
}

// ---- URB --------------------------------------------------------------------------------------

TEST_P(PipelineSetup, UrbSetup)
{
   auto t = make();
   const uint32_t sizes[4] = {3, 1, 1, 2};
   const std::vector<gfx_packet> packets = run(*t, [&] {
      fns().urb(device, &t->gp->base.batch, t->gp->base.l3_config, OZK_ACTIVE_VS | OZK_ACTIVE_GS,
                sizes);
   });
   // The expected partition comes from the shared layout function. Entry sizes are its input and
   // must be filled in before the call; false and true say that there is no tessellation but a
   // geometry stage, matching the active stages passed to the packer.
   korva_urb_layout want = {};
   for (uint32_t k = 0; k < 4; k++)
      want.entry_size[k] = sizes[k];
   bool constrained = false;
   korva_compute_urb_layout(device->info, t->gp->base.l3_config, false, true, &want, &constrained);
   // Generation 7 puts a PIPE_CONTROL in front, which moves the four URB packets along by one.
   // Generation 7.5 does not.
   const size_t first = verx10 == 70 ? 1 : 0;
   ASSERT_EQ(packets.size(), first + 4);
   if (verx10 == 70) {
      const gfx_packet &pc = packets[0];
      EXPECT_EQ(pc.name, "PIPE_CONTROL") << "the generation 7 workaround comes first";
      // A depth stall, 0x2000, together with an immediate post-sync write, 0x4000.
      EXPECT_EQ(pc.dw[1], 0x6000u);
      // The write needs an address, so the batch must hold a relocation for it. Buffer and offset
      // have to match in the same entry.
      const ozk_reloc_table &table = t->gp->base.batch_relocs;
      bool recorded = false;
      for (uint32_t i = 0; i < table.count; i++)
         recorded |= table.targets[i] == device->workaround_address.bo &&
                     table.entries[i].delta == device->workaround_address.offset;
      EXPECT_TRUE(recorded) << "the workaround address is recorded";
   }
   const char *stages[4] = {"VS", "HS", "DS", "GS"};
   // All four stages get a packet, including the hull and domain stages that are not active here.
   for (uint32_t k = 0; k < 4; k++) {
      const gfx_packet &p = packets[first + k];
      const std::string s = stages[k];
      EXPECT_EQ(p.name, "3DSTATE_URB_" + s);
      EXPECT_EQ(p[s + " Number of URB Entries"], want.entries[k]) << s;
      // The field holds the size minus one: the vertex stage's 3 is stored as 2, and a size of 1
      // as 0.
      EXPECT_EQ(p[s + " URB Entry Allocation Size"], sizes[k] - 1u) << s;
      EXPECT_EQ(p[s + " URB Starting Address"], want.start[k]) << s;
   }
}

// The pipeline keeps its partition on generations 7 and 7.5, from the stages' entry sizes.
TEST_P(PipelineSetup, PipelineUrbLayout)
{
   auto t = make();
   t->stages[OZK_STAGE_VS]->vue().urb_entry_size = 4;
   t->emit(verx10);
   // Generation 8 still goes through the full emission above, but there is no kept partition to
   // check.
   if (gen8())
      return;
   EXPECT_EQ(t->gp->urb_layout.entry_size[0], 4u);
   // The pipeline has no geometry stage, and an absent stage counts as entry size 1.
   EXPECT_EQ(t->gp->urb_layout.entry_size[3], 1u);
   EXPECT_GT(t->gp->urb_layout.entries[0], 0u);
}

// ---- fragment attribute setup ------------------------------------------------------------------

struct sbe_result {
   // offset and length count pairs of VUE slots, so an offset of 1 means that reading starts at
   // slot 2. sprites has one bit for each attribute index.
   uint64_t offset, length, sprites;
   std::vector<uint32_t> swizzles; // the 16 packed entries
};

class AttributeSetup : public PipelineSetup {
 protected:
   // A vertex stage writing `slots` and a fragment program reading `setup` (varying numbers in
   // attribute order) with attribute indices in `attrs`.
   sbe_result setup(uint64_t slots, const std::vector<uint32_t> &setup_list,
                    const std::vector<int32_t> &attrs, uint64_t extra_reads = 0)
   {
      auto t = make();
      gfx_test_pipeline::set_vue_slots(*t->stages[OZK_STAGE_VS], slots);
      auto &fs = t->add_fs(0).as<pav_fragment_program_info>();
      // -1 marks a varying as not read. A zero left here would claim attribute 0 for it.
      for (int32_t &a : fs.urb_setup)
         a = -1;
      fs.urb_setup_attribs_count = (uint8_t)setup_list.size();
      for (size_t i = 0; i < setup_list.size(); i++) {
         fs.urb_setup_attribs[i] = (uint8_t)setup_list[i];
         // A varying listed twice keeps the last index. In {VAR0, ..., VAR0} with indices {0, ...,
         // 16}, both entries for VAR0 end up at attribute 16, which is how that test reaches past
         // the sixteen swizzles.
         fs.urb_setup[setup_list[i]] = attrs[i];
         fs.inputs |= 1ull << setup_list[i];
      }
      // Inputs that are read without having a setup entry, such as the layer.
      fs.inputs |= extra_reads;
      fs.num_varying_inputs = (uint32_t)setup_list.size();
      fs.flat_inputs = 0x5;
      const std::vector<gfx_packet> packets = run(*t, [&] { fns().sbe(t->gp.get()); });
      // Generation 8 moves the swizzles into a second packet, while earlier ones keep them in the
      // same packet as the read offset and length. packets.back() below is right for both.
      EXPECT_EQ(packets.size(), gen8() ? 2u : 1u);
      sbe_result r;
      if (packets.empty())
         return r;
      const gfx_packet &sbe = packets[0];
      r.offset = sbe["Vertex URB Entry Read Offset"];
      r.length = sbe["Vertex URB Entry Read Length"];
      r.sprites = sbe["Point Sprite Texture Coordinate Enable"];
      EXPECT_EQ(sbe["Constant Interpolation Enable"], 0x5u);
      EXPECT_EQ(sbe["Number of SF Output Attributes"], setup_list.size());
      EXPECT_EQ(sbe["Attribute Swizzle Enable"], 1u);
      if (gen8()) {
         EXPECT_EQ(sbe["Force Vertex URB Entry Read Offset"], 1u);
         EXPECT_EQ(sbe["Force Vertex URB Entry Read Length"], 1u);
      }
      const gfx_packet &swiz = packets.back();
      const uint32_t first = gen8() ? 1 : 2;
      // Each dword packs two 16-bit entries, low half first: dword k holds attributes 2k and 2k +
      // 1.
      for (uint32_t k = 0; k < 8; k++) {
         r.swizzles.push_back(swiz.dw[first + k] & 0xffff);
         r.swizzles.push_back(swiz.dw[first + k] >> 16);
      }
      return r;
   }
};

constexpr uint64_t bit(uint32_t v)
{
   return 1ull << v;
}
// The swizzle is 0xf600: constant source 3, the primitive id, in bits 9 and 10, and an override
// for all four components in bits 12 to 15.
constexpr uint32_t VAR0 = 32, PRIM_ID_SWIZZLE = 3u << 9 | 0xfu << 12;

TEST_P(AttributeSetup, ReadOffsetLengthAndSources)
{
   // Slots: 0 POS, 1 PSIZ, 2 VAR0, 3 VAR1, 4 VAR2, 5 VAR3.
   const uint64_t slots = bit(0) | bit(12) | bit(VAR0) | bit(VAR0 + 1) | bit(VAR0 + 2) | bit(VAR0 + 3);
   // VAR1 sits in slot 3, and 3 / 2 gives pair 1, so sources count from slot 2. VAR3 in slot 5
   // becomes source 3, and sources 0 to 3 take two pairs.
   sbe_result r = setup(slots, {VAR0 + 1, VAR0 + 3}, {0, 1});
   EXPECT_EQ(r.offset, 1u) << "the first slot read is 3: pairs from slot 2";
   EXPECT_EQ(r.length, 2u) << "slots 2 to 5";
   EXPECT_EQ(r.swizzles[0], 1u) << "slot 3 - 2";
   EXPECT_EQ(r.swizzles[1], 3u);
   EXPECT_EQ(r.sprites, 0u);

   // Reading the layer makes the read start at the VUE header.
   // Slots: 0 POS, 1 PSIZ, 2 LAYER, 3 VAR0, 4 VAR1.
   r = setup(slots | bit(22), {VAR0 + 1}, {0}, bit(22));
   EXPECT_EQ(r.offset, 0u);
   EXPECT_EQ(r.swizzles[0], 4u) << "slot 4 from slot 0";
   // The highest source is 4, so five slots are needed, rounded up to three pairs.
   EXPECT_EQ(r.length, 3u);
}

TEST_P(AttributeSetup, UnwrittenInputsPointSpritesAndHighAttributes)
{
   const uint64_t slots = bit(0) | bit(VAR0);
   // VAR5 is not written: attribute 1 reads the primitive id, without raising the length; the
   // point coordinate sets one sprite bit; attribute 16 gets no swizzle.
   const sbe_result r = setup(slots, {VAR0, VAR0 + 5, 25, VAR0}, {0, 1, 2, 16});
   EXPECT_EQ(r.swizzles[1], PRIM_ID_SWIZZLE);
   EXPECT_EQ(r.swizzles[2], 0u) << "the point coordinate takes no swizzle";
   // The bit is the attribute index 2, not the varying number 25.
   EXPECT_EQ(r.sprites, 1u << 2);
   EXPECT_EQ(r.length, 1u);
   // Starts after the last attribute that has an entry, so this also shows that attribute 16 does
   // not spill into another attribute's swizzle.
   for (uint32_t a = 3; a < 16; a++)
      EXPECT_EQ(r.swizzles[a], 0u) << a;

   const sbe_result empty = setup(slots, {}, {});
   EXPECT_EQ(empty.length, 1u) << "an empty setup list reads one pair";
   EXPECT_EQ(empty.sprites, 0u);
}

// ---- stream output ------------------------------------------------------------------------------

struct xfb_out {
   // One captured output: offset is in bytes within the buffer, location is a varying number, and
   // mask selects components.
   uint8_t buffer;
   uint16_t offset;
   uint8_t location;
   uint8_t mask;
};

class StreamOut : public PipelineSetup {
 protected:
   std::unique_ptr<gfx_test_pipeline> with(const std::vector<xfb_out> &outs, uint64_t slots,
                                           uint8_t buffers = 1, const uint8_t streams[4] = nullptr)
   {
      auto t = make();
      gfx_test_stage &vs = *t->stages[OZK_STAGE_VS];
      gfx_test_pipeline::set_vue_slots(vs, slots);
      // nir_xfb_info ends in an array sized by the output count, so it is built in a zeroed byte
      // vector. The stage owns that vector because bin.xfb_info points into it; resizing it later
      // would leave the pointer dangling.
      vs.xfb.assign(nir_xfb_info_size((uint32_t)outs.size()), 0);
      auto *x = (nir_xfb_info *)vs.xfb.data();
      x->buffers_written = buffers;
      for (uint32_t b = 0; b < 4; b++) {
         // Buffers 0 to 3 get strides of 16, 32, 48 and 64 bytes, whether or not they are written,
         // so that each pitch checked later is distinct.
         x->buffers[b].stride = (uint16_t)(16 * (b + 1));
         x->buffer_to_stream[b] = streams ? streams[b] : 0;
      }
      x->output_count = (uint16_t)outs.size();
      for (size_t i = 0; i < outs.size(); i++) {
         x->outputs[i].buffer = outs[i].buffer;
         x->outputs[i].offset = outs[i].offset;
         x->outputs[i].location = outs[i].location;
         x->outputs[i].component_mask = outs[i].mask;
      }
      vs.bin.xfb_info = x;
      return t;
   }

   // The declarations of a stream, as {mask, register, hole, buffer}.
   static std::vector<std::vector<uint64_t>> decls(const gfx_packet &p, uint32_t stream)
   {
      std::vector<std::vector<uint64_t>> out;
      const uint64_t n = p["Num Entries [" + std::to_string(stream) + "]"];
      for (uint64_t k = 0; k < n; k++) {
         const std::string s = "Stream " + std::to_string(stream) + " Decl ";
         const std::string i = "[" + std::to_string(k) + "]";
         out.push_back({p[s + "Component Mask" + i], p[s + "Register Index" + i],
                        p[s + "Hole Flag" + i], p[s + "Output Buffer Slot" + i]});
      }
      return out;
   }

   std::vector<gfx_packet> emit(gfx_test_pipeline &t)
   {
      return run(t, [&] { fns().streamout(t.gp.get(), &t.rs); });
   }
};

TEST_P(StreamOut, HolesAndHeaderComponents)
{
   const uint64_t slots = bit(0) | bit(12) | bit(VAR0) | bit(VAR0 + 1);
   // Slots: 0 POS, 1 PSIZ (the header), 2 VAR0, 3 VAR1.
   auto t = with({{0, 0, VAR0, 0x1},          // bytes 0-3
                  {0, 20, VAR0 + 1, 0x3},     // 16 bytes skipped: one hole of 4 dwords
                  {0, 52, VAR0, 0xf},         // 24 bytes skipped: holes 0xf and 0x3
                  {0, 70, 12, 0x1},           // 2 bytes skipped: no hole; the point size
                  {0, 74, 22, 0x1},           // the layer
                  {0, 78, 23, 0x1},           // the viewport index
                  {0, 82, VAR0 + 7, 0x7}},    // not written by the stage
                 slots);
   t->rs.provoking_vertex = 1;
   t->rs.rasterization_stream = 2;
   const std::vector<gfx_packet> packets = emit(*t);
   ASSERT_EQ(packets.size(), 1u);
   const gfx_packet &list = packets[0];
   EXPECT_EQ(list.name, "3DSTATE_SO_DECL_LIST");
   // After the first output ends at byte 4, the next at 20 leaves four dwords, hole 0xf; the gap
   // from 28 to 52 leaves six, holes 0xf and 0x3. Register 1 is the header, where the layer,
   // viewport index and point size sit in components 1, 2 and 3, so their masks become 0x2, 0x4
   // and 0x8. The unwritten output becomes a hole of its own size, which keeps its place in the
   // buffer.
   const std::vector<std::vector<uint64_t>> want = {
      {0x1, 2, 0, 0}, {0xf, 0, 1, 0}, {0x3, 3, 0, 0}, {0xf, 0, 1, 0}, {0x3, 0, 1, 0},
      {0xf, 2, 0, 0}, {0x8, 1, 0, 0}, {0x2, 1, 0, 0}, {0x4, 1, 0, 0}, {0x7, 0, 1, 0},
   };
   EXPECT_EQ(decls(list, 0), want);
   EXPECT_EQ(list["Stream to Buffer Selects [0]"], 1u);
   const uint32_t *so = t->gp->prepacked_streamout;
   // Four slots: read length (4 + 1) / 2 - 1 = 1 for every stream.
   EXPECT_EQ(so[2], 0x01010101u);
   // Bit 31 enables stream output, bit 25 its statistics, bit 26 is the reorder mode and bits 27
   // and 28 hold the rasterization stream, 2. Bits 8 to 11 are masked out because only generations
   // 7 and 7.5 use them, as checked below.
   EXPECT_EQ(so[1] & ~0xf00u, 1u << 31 | 1u << 25 | 1u << 26 | 2u << 27);
   // Generation 8 carries the four buffer pitches in the packet, two to a dword. Earlier
   // generations keep them in the pipeline instead.
   if (gen8()) {
      EXPECT_EQ(so[3], 16u | 32u << 16);
      EXPECT_EQ(so[4], 48u | 64u << 16);
   } else {
      EXPECT_EQ(so[1] >> 8 & 0xf, 1u) << "the buffers written";
      EXPECT_EQ(t->gp->xfb_buffer_pitch[0], 16u);
      EXPECT_EQ(t->gp->xfb_buffer_pitch[3], 64u);
   }
   // This packet is kept in the pipeline and not written to the batch, so run() has not checked it
   // for stray bits.
   const gfx_packet so_packet = gfx_decode(verx10, so, gen8() ? 5 : 3).at(0);
   expect_no_stray_bits(so_packet, "pre-packed ");
}

// Streams with fewer declarations are padded with zeros up to the longest one.
TEST_P(StreamOut, StreamsArePadded)
{
   // Buffer 1 feeds stream 1 and the others stream 0. Buffers 2 and 3 are not in the written mask
   // 0x3, so stream 0 selects buffer 0 alone.
   const uint8_t streams[4] = {0, 1, 0, 0};
   auto t = with({{0, 0, VAR0, 0xf}, {1, 0, VAR0, 0x1}, {1, 4, VAR0, 0x2}, {1, 8, VAR0, 0x4}},
                 bit(0) | bit(VAR0), 0x3, streams);
   const std::vector<gfx_packet> packets = emit(*t);
   ASSERT_EQ(packets.size(), 1u);
   const gfx_packet &list = packets[0];
   // Three header dwords, then two dwords for each of three rows. A row holds one 16-bit
   // declaration for each of the four streams, so the longest stream sets the number of rows.
   EXPECT_EQ(list.dw.size(), 2u * 3 + 3);
   EXPECT_EQ(list.dw[2], 1u | 3u << 8) << "one declaration in stream 0, three in stream 1";
   EXPECT_EQ(list["Stream to Buffer Selects [0]"], 1u);
   EXPECT_EQ(list["Stream to Buffer Selects [1]"], 2u);
   // Rows start at dwords 3, 5 and 7, with stream 0 in the low half. Its single declaration is in
   // the first row, so the other two must be zero.
   EXPECT_EQ(list.dw[5] & 0xffff, 0u) << "stream 0 padded";
   EXPECT_EQ(list.dw[7] & 0xffff, 0u);
}

TEST_P(StreamOut, NoLayoutLeavesAnEmptyStreamoutPacket)
{
   auto t = make();
   // A recognisable pattern shows at the end that the pitches were left alone on every generation.
   memset(t->gp->xfb_buffer_pitch, 0xab, sizeof(t->gp->xfb_buffer_pitch));
   const std::vector<gfx_packet> packets = emit(*t);
   EXPECT_TRUE(packets.empty());
   const uint32_t *so = t->gp->prepacked_streamout;
   // The header's low bits are the length minus two: 3 for five dwords, 1 for three.
   EXPECT_EQ(so[0], gen8() ? 0x781e0003u : 0x781e0001u);
   for (uint32_t i = 1; i < (gen8() ? 5u : 3u); i++)
      EXPECT_EQ(so[i], 0u);
   EXPECT_EQ(t->gp->xfb_buffer_pitch[0], 0xababababu) << "not written";
}

// Offsets come from the shader: a layout needing more than 128 declarations in a stream fails
// the pipeline instead of writing past the table.
TEST_P(StreamOut, DeclarationTableIsBounded)
{
   // One output at byte 60000: 15000 skipped dwords would take 3750 holes.
   auto far = with({{0, 60000, VAR0, 0x1}}, bit(0) | bit(VAR0));
   // The whole list is dropped, not cut short, and the error is recorded in the batch status. That
   // is why each case here has its own pipeline.
   EXPECT_TRUE(emit(*far).empty());
   EXPECT_EQ(far->gp->base.batch.status, VK_ERROR_UNKNOWN);

   // 128 declarations fit exactly: 127 holes of 4 dwords, then the output.
   auto full = with({{0, 127 * 16, VAR0, 0x1}}, bit(0) | bit(VAR0));
   const std::vector<gfx_packet> packets = emit(*full);
   EXPECT_EQ(full->gp->base.batch.status, VK_SUCCESS);
   ASSERT_EQ(packets.size(), 1u);
   EXPECT_EQ(packets[0]["Num Entries [0]"], 128u);
   // One hole more than the case above: 128 holes and the output make 129 declarations.
   auto over = with({{0, 128 * 16, VAR0, 0x1}}, bit(0) | bit(VAR0));
   emit(*over);
   EXPECT_EQ(over->gp->base.batch.status, VK_ERROR_UNKNOWN);
}

// GoogleTest treats each fixture class as a suite of its own, so the two derived ones need their
// own instantiation for their tests to run. They do not repeat the tests of PipelineSetup.
INSTANTIATE_TEST_SUITE_P(Generations, PipelineSetup, ::testing::ValuesIn(genx_cases), genx_case_name);
INSTANTIATE_TEST_SUITE_P(Generations, AttributeSetup, ::testing::ValuesIn(genx_cases), genx_case_name);
INSTANTIATE_TEST_SUITE_P(Generations, StreamOut, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
