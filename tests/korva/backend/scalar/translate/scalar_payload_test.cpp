// The thread payloads of every stage as register tables by generation, width, key and program
// data, and the attribute operands placed behind the payload and the pushed constants.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "visitor_fixture.h"

namespace {

// A fixed register as (number, byte, type, vstride code, width code, hstride code).
struct fixed {
  // The last three are encoded region fields, not element counts. A width code w stands for 2^w
  // elements; a non-zero stride code s stands for 2^(s-1), and 0 means a stride of 0. So 4, 3, 1
  // is the region <8;8,1> and 5, 3, 2 is <16;8,2>.
  unsigned nr, subnr, type, vstride, width, hstride;
};

// Compares the register as the hardware would see it. The offset has to be 0 because a byte offset
// must already be folded into the register and byte numbers. The negate, abs and stride members
// are not compared, so tests that care about them check them separately.
void expect_fixed(const pav_scalar_reg &r, const fixed &e, const char *what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(r.hw.file, PAV_GENERAL_REGISTER_FILE);
  EXPECT_EQ(r.hw.nr, e.nr);
  EXPECT_EQ(r.hw.subnr, e.subnr);
  EXPECT_EQ(r.hw.type, e.type);
  EXPECT_EQ(r.hw.vstride, e.vstride);
  EXPECT_EQ(r.hw.width, e.width);
  EXPECT_EQ(r.hw.hstride, e.hstride);
  EXPECT_EQ(r.offset, 0);
}

// One full register read as eight consecutive 32-bit channels, region <8;8,1>, starting at byte 0.
constexpr fixed vec8(unsigned nr, unsigned type) { return {nr, 0, type, 4, 3, 1}; }
// One 32-bit value replicated to all channels through region <0;1,0>. The sub-register number
// counts bytes, hence the factor of 4: dword 1 of g0 becomes byte 4.
constexpr fixed scalar(unsigned nr, unsigned dword, unsigned type) {
  return {nr, dword * 4, type, 0, 0, 0};
}

// Looks at the file only, which is enough to tell a field that the payload left unset; type and
// region are ignored.
bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

// ---- Fragment ------------------------------------------------------------------------------

// Register numbers per half: [field][half], fields in the payload's order.
struct fs_gen6_case {
  // Bit m of bary_modes asks for the registers in bary[m]. An expected number of 0 means the field
  // is absent, since no field listed here ever starts at g0. The second half has numbers only at
  // SIMD32.
  unsigned width;
  uint32_t bary_modes;
  bool depth, w, pos, mask;
  uint8_t subspan[2], bary[6][2], source_depth[2], source_w[2], sample_pos[2], sample_mask[2];
  unsigned num_regs;
};

TEST(ScalarPayload, FragmentFromGeneration6) {
  // Per half of 16 channels, a barycentric mode takes four registers, depth, w and sample mask two
  // each, and the sample position one; at SIMD8 a mode takes two and the others one. In the SIMD16
  // row, g2 and g6 hold the two modes, g10 the depth and g12 the w, so 14 registers are used. In
  // the first SIMD32 row half 0 runs from g3 to g14, which puts half 1 at g15 and the end at 27.
  const fs_gen6_case cases[] = {
    {8, 0x1, false, false, false, false, {1, 0}, {{2, 0}}, {}, {}, {}, {}, 4},
    {16, 0x3, true, true, false, false, {1, 0}, {{2, 0}, {6, 0}}, {10, 0}, {12, 0}, {}, {}, 14},
    {8, 0x0, false, true, true, true, {1, 0}, {}, {}, {2, 0}, {3, 0}, {4, 0}, 5},
    // Both halves in the order barycentric modes, source depth, sample mask; half 0 first.
    {32, 0x5, true, false, false, true, {1, 2}, {{3, 15}, {}, {7, 19}}, {11, 23}, {}, {},
     {13, 25}, 27},
    {32, 0x8, false, true, true, false, {1, 2}, {{}, {}, {}, {3, 10}}, {}, {7, 14}, {9, 16}, {},
     17},
  };
  for (const fs_gen6_case &c : cases) {
    // The layout has to be identical on the three generations, so each row serves all of them.
    for (const char *device : {"gen60", "gen70", "gen80"}) {
      SCOPED_TRACE(testing::Message() << device << " SIMD" << c.width << " modes " << c.bary_modes);
      visitor_fixture f(device, ZORN_SHADER_FRAGMENT);
      auto *pd = f.data<pav_fragment_program_info>();
      // The program data must be filled in before the payload is created, because the layout is
      // derived from it.
      pd->barycentric_interp_modes = c.bary_modes;
      pd->uses_src_depth = c.depth;
      pd->uses_src_w = c.w;
      pd->uses_pos_offset = c.pos;
      pd->uses_sample_mask = c.mask;
      pav_fs_visitor *v = f.make(c.width);
      pav_fs_thread_payload *p = pav_fs_thread_payload_create(v);
      // The visitor keeps the payload from here on and resets this pointer when it is torn down.
      v->payload = p;
      for (unsigned h = 0; h < 2; h++) {
        EXPECT_EQ(p->subspan_coord_reg[h], c.subspan[h]) << h;
        for (unsigned m = 0; m < 6; m++)
          EXPECT_EQ(p->barycentric_coord_reg[m][h], c.bary[m][h]) << "mode " << m << " half " << h;
        EXPECT_EQ(p->source_depth_reg[h], c.source_depth[h]) << h;
        EXPECT_EQ(p->source_w_reg[h], c.source_w[h]) << h;
        EXPECT_EQ(p->sample_pos_reg[h], c.sample_pos[h]) << h;
        EXPECT_EQ(p->sample_mask_in_reg[h], c.sample_mask[h]) << h;
        // The stencil and destination depth registers belong to the generation 4 and 5 layout, so
        // they have to stay 0 here whatever the row asks for.
        EXPECT_EQ(p->aa_dest_stencil_reg[h], 0) << h;
        EXPECT_EQ(p->dest_depth_reg[h], 0) << h;
      }
      EXPECT_EQ(p->num_regs, c.num_regs);
      // Reading the source depth as an input must not switch on writing it: the flag stays clear
      // even in the rows where the payload carries the depth.
      EXPECT_FALSE(v->fb_write_source_depth);
    }
  }
}

// The framebuffer writes carry the source depth exactly when the shader writes the depth output.
TEST(ScalarPayload, FragmentSourceDepthFollowsDepthOutput) {
  // Bit 0 alone decides. 0x4 sets another output and must leave the flag clear, while 0x5 shows
  // that further outputs beside the depth do not disturb it.
  for (uint64_t written : {uint64_t(0), uint64_t(1), uint64_t(0x4), uint64_t(0x5)}) {
    visitor_fixture f("gen70", ZORN_SHADER_FRAGMENT);
    f.nir->info.outputs_written = written;
    pav_fs_visitor *v = f.make(16);
    // The flag is a side effect of creating the payload, as a newly made visitor has it clear; it
    // can only be checked after this call.
    v->payload = pav_fs_thread_payload_create(v);
    EXPECT_EQ(v->fb_write_source_depth, (written & 1) != 0) << written;
  }
}

struct fs_gen4_case {
  // The first four members are inputs from the key and the program data, the rest are results. A
  // register of 0 means absent. For line_aa, 0 is off, 1 is "sometimes" and 2 needs no run-time
  // check. The last two members are flags set on the visitor, not on the payload.
  uint8_t iz_lookup;
  bool stats_wm;
  unsigned line_aa;
  bool uses_src_depth;
  uint8_t source_depth, aa_dest_stencil, dest_depth, num_regs;
  bool source_depth_to_rt, runtime_check;
};

TEST(ScalarPayload, FragmentGenerations4And5) {
  // Optional fields follow g1 in a fixed order: source depth with two registers, stencil with one,
  // destination depth with two. The row with everything therefore has them at g2, g4 and g5 and
  // ends at 7. Leaving out the source depth moves the rest down, as in the row for lookup 10 with
  // anti-aliased lines, where the stencil is at g2, the destination depth at g3 and the total is
  // 5.
  const fs_gen4_case cases[] = {
    {0, false, 0, false, 0, 0, 0, 2, false, false},
    {0, false, 0, true, 2, 0, 0, 4, false, false},  // the program reads the source depth
    {5, false, 0, false, 2, 0, 0, 4, true, false},  // 0x0E: source depth, to the render target
    {6, false, 0, false, 0, 0, 0, 2, true, false},  // 0x0A: to the render target only
    {10, false, 0, false, 0, 0, 2, 4, true, false}, // 0x19: destination depth
    {37, false, 0, false, 2, 4, 0, 5, true, false}, // 0x2E: with destination stencil
    {57, false, 0, false, 2, 4, 5, 7, true, false}, // 0x3D: everything
    // Destination stencil present: no run-time check even with sometimes-anti-aliased lines.
    {49, false, 1, false, 0, 2, 0, 3, false, false},
    // Anti-aliased lines without stencil: the register, checked at run time only for "sometimes".
    {0, false, 1, false, 0, 2, 0, 3, false, true},
    {0, false, 2, false, 0, 2, 0, 3, false, false},
    {10, false, 1, false, 0, 2, 3, 5, true, true},
    // Statistics with kill in a mode without depth: the source depth is sent and written on.
    {1, true, 0, false, 2, 0, 0, 4, true, false},
    {3, true, 0, false, 2, 0, 0, 4, true, false},
    {1, false, 0, false, 0, 0, 0, 2, false, false}, // no statistics: no workaround
    {2, true, 0, false, 0, 0, 0, 2, false, false},  // no kill bit: no workaround
    {13, true, 0, false, 2, 0, 0, 4, true, false},  // mode 2: the row decides
    {11, true, 0, false, 0, 0, 2, 4, true, false},  // mode 1: the row decides
  };
  for (const fs_gen4_case &c : cases) {
    for (const char *device : {"gen40", "gen50"}) {
      SCOPED_TRACE(testing::Message() << device << " iz " << int(c.iz_lookup) << " stats "
                                      << c.stats_wm << " line_aa " << c.line_aa);
      visitor_fixture f(device, ZORN_SHADER_FRAGMENT);
      auto *key = f.key_as<pav_fs_program_key>();
      // The lookup index, the statistics flag and the line mode together select the layout, so all
      // three must be in the key before the payload is created.
      key->iz_lookup = c.iz_lookup;
      key->stats_wm = c.stats_wm;
      key->line_aa = c.line_aa;
      f.data<pav_fragment_program_info>()->uses_src_depth = c.uses_src_depth;
      // Only the lookup row decides on these generations, not the depth output.
      f.nir->info.outputs_written = 1;
      // The register counts in the table hold for SIMD16, where a depth value fills two registers.
      pav_fs_visitor *v = f.make(16);
      pav_fs_thread_payload *p = pav_fs_thread_payload_create(v);
      v->payload = p;
      // Only half 0 is checked, because a SIMD16 payload has no second half.
      EXPECT_EQ(p->subspan_coord_reg[0], 1);
      EXPECT_EQ(p->source_depth_reg[0], c.source_depth);
      EXPECT_EQ(p->aa_dest_stencil_reg[0], c.aa_dest_stencil);
      EXPECT_EQ(p->dest_depth_reg[0], c.dest_depth);
      EXPECT_EQ(p->num_regs, c.num_regs);
      EXPECT_EQ(v->fb_write_source_depth, c.source_depth_to_rt);
      EXPECT_EQ(v->aa_stencil_runtime_check, c.runtime_check);
      for (unsigned m = 0; m < 6; m++)
        EXPECT_EQ(p->barycentric_coord_reg[m][0], 0);
    }
  }
}

// Every row of the lookup table: the listed ones, and zero elsewhere.
TEST(ScalarPayload, EarlyDepthLookupRows) {
  // Pairs of lookup index and expected byte. Indices missing from the list, such as 0 to 4, must
  // read as zero.
  const std::vector<std::pair<unsigned, uint8_t>> listed = {
    {5, 0x0E},  {6, 0x0A},  {7, 0x0A},  {10, 0x19}, {11, 0x19}, {13, 0x0E}, {14, 0x19},
    {15, 0x19}, {21, 0x0E}, {22, 0x0A}, {23, 0x0A}, {26, 0x19}, {27, 0x19}, {29, 0x0E},
    {30, 0x19}, {31, 0x19}, {37, 0x2E}, {38, 0x2A}, {39, 0x2A}, {42, 0x39}, {43, 0x39},
    {45, 0x2E}, {46, 0x39}, {47, 0x39}, {49, 0x21}, {51, 0x29}, {53, 0x2D}, {54, 0x29},
    {55, 0x29}, {57, 0x3D}, {58, 0x39}, {59, 0x39}, {61, 0x3D}, {62, 0x39}, {63, 0x39},
  };
  // Walks all 64 indices instead of just the listed ones, so a stray non-zero entry in an unlisted
  // row fails too.
  for (unsigned iz = 0; iz < 64; iz++) {
    uint8_t expected = 0;
    for (const auto &row : listed)
      if (row.first == iz)
        expected = row.second;
    EXPECT_EQ(pav_fs_iz_payload_bits(iz), expected) << iz;
  }
}

// ---- Vertex pipeline and compute -----------------------------------------------------------

TEST(ScalarPayload, Vertex) {
  visitor_fixture f("gen80", ZORN_SHADER_VERTEX);
  pav_fs_visitor *v = f.make(8);
  pav_vs_thread_payload *p = pav_vs_thread_payload_create(v);
  v->payload = p;
  // The handles directly follow the header register g0, and num_regs counts g0 as well, which
  // makes the total 2.
  expect_fixed(p->urb_handles, vec8(1, PAV_TYPE_UD), "urb_handles");
  EXPECT_EQ(p->num_regs, 2);
}

struct tcs_case {
  // Mode 0 is the single-patch layout and any other value the multi-patch one. An input_vertices
  // of 0 means the count is not known at compile time.
  uint32_t dispatch_mode;
  bool primitive_id;
  uint32_t input_vertices;
  unsigned num_regs;
  unsigned icp_start; // multi-patch only
};

TEST(ScalarPayload, TessellationControl) {
  // In multi-patch mode g0 and the output handles in g1 come first, then an optional primitive id
  // register, then one register of input handles per vertex. With a primitive id and 4 vertices
  // that is 3 + 4 = 7; with an unknown count it is 3 + 32 = 35. Single patch always ends at 5,
  // with the input handles starting at g1.
  const tcs_case cases[] = {
    {0, false, 3, 5, 0},
    {0, true, 0, 5, 0}, // single patch ignores both
    {2, false, 3, 5, 2},
    {2, true, 4, 7, 3},
    {2, true, 0, 35, 3}, // no fixed vertex count: room for 32
    {2, false, 0, 34, 2},
    {1, true, 1, 4, 3}, // any mode but 0 is multi-patch
  };
  for (const tcs_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.dispatch_mode << " primitive id "
                                    << c.primitive_id << " vertices " << c.input_vertices);
    visitor_fixture f("gen80", ZORN_SHADER_TESS_CTRL);
    auto *pd = f.data<pav_tcs_program_info>();
    pd->base.dispatch_mode = c.dispatch_mode;
    pd->include_primitive_id = c.primitive_id;
    f.key_as<pav_tcs_program_key>()->input_vertices = c.input_vertices;
    pav_fs_visitor *v = f.make(8);
    pav_tcs_thread_payload *p = pav_tcs_thread_payload_create(v);
    v->payload = p;
    EXPECT_EQ(p->num_regs, c.num_regs);
    // A single-patch thread serves one patch, so the output handle and the primitive id are single
    // dwords of g0, present even when the program does not ask for the id. The icp_start column
    // has no meaning here, hence the early continue.
    if (c.dispatch_mode == 0) {
      expect_fixed(p->patch_urb_output, scalar(0, 0, PAV_TYPE_UD), "patch_urb_output");
      expect_fixed(p->primitive_id, scalar(0, 1, PAV_TYPE_F), "primitive_id");
      expect_fixed(p->icp_handle_start, vec8(1, PAV_TYPE_UD), "icp_handle_start");
      continue;
    }
    expect_fixed(p->patch_urb_output, vec8(1, PAV_TYPE_UD), "patch_urb_output");
    // The primitive id is optional in this layout. When present it occupies g2 and moves the input
    // handles from g2 to g3.
    if (c.primitive_id)
      expect_fixed(p->primitive_id, vec8(2, PAV_TYPE_F), "primitive_id");
    else
      EXPECT_TRUE(is_bad(p->primitive_id));
    expect_fixed(p->icp_handle_start, vec8(c.icp_start, PAV_TYPE_UD), "icp_handle_start");
  }
}

TEST(ScalarPayload, TessellationEvaluation) {
  visitor_fixture f("gen80", ZORN_SHADER_TESS_EVAL);
  pav_fs_visitor *v = f.make(8);
  pav_tes_thread_payload *p = pav_tes_thread_payload_create(v);
  v->payload = p;
  // Patch-wide values are single dwords of g0. The three coordinates and the output handles differ
  // per channel and take a whole register each, g1 to g4, giving 5 in total.
  expect_fixed(p->patch_urb_input, scalar(0, 0, PAV_TYPE_UD), "patch_urb_input");
  expect_fixed(p->primitive_id, scalar(0, 1, PAV_TYPE_F), "primitive_id");
  for (unsigned i = 0; i < 3; i++)
    expect_fixed(p->coords[i], vec8(1 + i, PAV_TYPE_F), "coords");
  expect_fixed(p->urb_output, vec8(4, PAV_TYPE_UD), "urb_output");
  EXPECT_EQ(p->num_regs, 5);
}

struct gs_case {
  // read_length is what the program data asks to have pushed per vertex, in units of 8 components;
  // read_length_after is what payload creation leaves there.
  bool primitive_id;
  uint32_t vertices, read_length;
  unsigned num_regs, icp_start;
  uint32_t read_length_after;
};

TEST(ScalarPayload, Geometry) {
  // The total pushed over all vertices is held to 24 components, and the share of each vertex is
  // rounded down to a multiple of 8. With 6 vertices, 24 / 6 = 4 rounds down to 0, so nothing is
  // pushed; with 1 vertex, 24 components remain and the length goes from 4 to 3. num_regs covers
  // g0, g1, the optional primitive id and one handle register per vertex, but not the pushed
  // inputs.
  const gs_case cases[] = {
    {false, 3, 1, 5, 2, 1}, // 24 components: still pushed
    {false, 6, 1, 8, 2, 0}, // 48 components: every input pulled
    {true, 3, 2, 6, 3, 1},  // 48: cut to 8 / 8
    {true, 1, 4, 4, 3, 3},  // 32: cut to 24 / 8
    {false, 2, 0, 4, 2, 0},
  };
  for (const gs_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "vertices " << c.vertices << " read length "
                                    << c.read_length << " primitive id " << c.primitive_id);
    visitor_fixture f("gen80", ZORN_SHADER_GEOMETRY);
    f.nir->info.gs.vertices_in = c.vertices;
    auto *pd = f.data<pav_gs_program_info>();
    pd->include_primitive_id = c.primitive_id;
    pd->base.urb_read_length = c.read_length;
    // No width is passed, as a geometry visitor is SIMD8 whatever is requested.
    pav_fs_visitor *v = f.make();
    pav_gs_thread_payload *p = pav_gs_thread_payload_create(v);
    v->payload = p;
    EXPECT_EQ(p->num_regs, c.num_regs);
    // Creating the payload writes back into the program data: the read length may shrink, and the
    // vertex handles are requested in every case, even when all inputs are still pushed.
    EXPECT_EQ(pd->base.urb_read_length, c.read_length_after);
    EXPECT_EQ(pd->base.include_vue_handles, 1);
    expect_fixed(p->icp_handle_start, vec8(c.icp_start, PAV_TYPE_UD), "icp_handle_start");
    if (c.primitive_id)
      expect_fixed(p->primitive_id, vec8(2, PAV_TYPE_UD), "primitive_id");
    else
      EXPECT_TRUE(is_bad(p->primitive_id));

    // The handles and the instance number come from g1 through two instructions at the end of
    // the list, each writing a one-register UD virtual register.
    ASSERT_EQ(nir_seq_list_length(&v->instructions), 2u);
    // The length assertion just before guarantees that both nodes are real instructions and not
    // the end of the list.
    const auto *andi = static_cast<const pav_scalar_insn *>(nir_seq_list_first(&v->instructions));
    const auto *shr = static_cast<const pav_scalar_insn *>(nir_seq_link_next(andi));
    // Each row ties an instruction to the payload field that must be its destination. The mask
    // keeps the low 16 bits of g1 as the handle and the shift keeps the top five bits as the
    // instance number: 0x18000042 gives handle 0x42 and instance 3.
    struct {
      const pav_scalar_insn *insn;
      unsigned opcode;
      const pav_scalar_reg &dst;
      uint32_t imm;
    } set_up[] = {{andi, PAV_OPCODE_AND, p->urb_handles, 0xFFFF},
                  {shr, PAV_OPCODE_SHR, p->instance_id, 27}};
    for (const auto &s : set_up) {
      EXPECT_EQ(s.insn->opcode, s.opcode);
      EXPECT_EQ(s.insn->exec_size, 8);
      EXPECT_EQ(s.insn->group, 0);
      EXPECT_FALSE(s.insn->no_mask);
      EXPECT_TRUE(pav_scalar_reg_equal(s.insn->dst, s.dst));
      EXPECT_EQ(s.dst.hw.file, PAV_VGRF);
      EXPECT_EQ(s.dst.hw.type, PAV_TYPE_UD);
      EXPECT_EQ(v->alloc.sizes[s.dst.hw.nr], 1u);
      expect_fixed(s.insn->src[0], vec8(1, PAV_TYPE_UD), "g1");
      EXPECT_EQ(s.insn->src[1].hw.file, PAV_IMMEDIATE_VALUE);
      EXPECT_EQ(s.insn->src[1].hw.ud, s.imm);
    }
    // Both results are live at the same time, so they must not share a virtual register.
    EXPECT_NE(p->urb_handles.hw.nr, p->instance_id.hw.nr);
  }
}

TEST(ScalarPayload, Compute) {
  visitor_fixture f("gen75", ZORN_SHADER_COMPUTE);
  pav_fs_visitor *v = f.make(16);
  pav_cs_thread_payload *p = pav_cs_thread_payload_create(v);
  v->payload = p;
  // Only the header g0 is counted on this generation; the invocation and subgroup ids get no
  // payload register and stay bad.
  EXPECT_EQ(p->num_regs, 1);
  for (const pav_scalar_reg &r : p->local_invocation_id)
    EXPECT_TRUE(is_bad(r));
  EXPECT_TRUE(is_bad(p->subgroup_id));
}

// ---- Attribute registers -------------------------------------------------------------------

struct attr_case {
  // The stride counts elements and the offset counts bytes, both as they stand on the virtual
  // attribute before conversion.
  unsigned exec_size, type, stride, offset;
  fixed expected;
};

// Behind a two-register vertex payload and three pushed registers: the area starts at g5.
TEST(ScalarPayload, VertexAttributesBecomeFixedRegisters) {
  // The offset is split into registers of 32 bytes: 36 is one register and 4 bytes, giving g6 byte
  // 4, and 100 is three registers and 4 bytes, giving g8 byte 4. An operand that spans more than
  // one register gets a region of half its channels: 8 floats at stride 2 cover 64 bytes, so the
  // width is 4. The half-float row covers 8 x 2 x 2 = 32 bytes and keeps width 8.
  const attr_case cases[] = {
    {8, PAV_TYPE_F, 1, 0, {5, 0, PAV_TYPE_F, 4, 3, 1}},    // <8;8,1>
    {16, PAV_TYPE_F, 1, 36, {6, 4, PAV_TYPE_F, 4, 3, 1}},  // 64 bytes: half the channels
    {8, PAV_TYPE_F, 0, 64, {7, 0, PAV_TYPE_F, 0, 0, 0}},   // <0;1,0>
    {8, PAV_TYPE_F, 2, 0, {5, 0, PAV_TYPE_F, 4, 2, 2}},    // <8;4,2>
    {8, PAV_TYPE_HF, 2, 8, {5, 8, PAV_TYPE_HF, 5, 3, 2}},  // 32 bytes: <16;8,2>
    {4, PAV_TYPE_D, 1, 100, {8, 4, PAV_TYPE_D, 3, 2, 1}},  // <4;4,1>
  };
  for (const attr_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "exec " << c.exec_size << " stride " << c.stride
                                    << " offset " << c.offset);
    visitor_fixture f("gen80", ZORN_SHADER_VERTEX);
    f.data<pav_program_info>()->push_read_length = 3;
    pav_fs_visitor *v = f.make(8);
    // The payload has to be attached before the conversion, which places attributes after its
    // registers.
    v->payload = pav_vs_thread_payload_create(v);
    pav_scalar_reg a = attr(0, c.offset, c.type, c.stride);
    // Source modifiers must survive the rewrite, so one is set here and checked afterwards
    // together with the one left clear.
    a.hw.negate = 1;
    // A source that is not an attribute; the conversion has to leave it exactly as it was.
    const pav_scalar_reg other = f.vgrf(1);
    pav_scalar_insn *insn = f.emit(PAV_OPCODE_ADD, f.vgrf(2, c.type), {a, other}, c.exec_size);
    pav_fs_convert_attr_sources(v);
    expect_fixed(insn->src[0], c.expected, "attribute");
    EXPECT_EQ(insn->src[0].hw.negate, 1u);
    EXPECT_EQ(insn->src[0].hw.abs, 0u);
    // The stride is now expressed by the hardware region, so this member is 1 even for the rows
    // that started with stride 0 or 2.
    EXPECT_EQ(insn->src[0].stride, 1);
    EXPECT_TRUE(pav_scalar_reg_equal(insn->src[1], other));
  }
}

// Behind a SIMD8 fragment payload of 4 registers and two pushed registers: the area starts at
// byte 6 x 32, each scalar input taking 16 bytes.
TEST(ScalarPayload, FragmentAttributesFollowUrbSetup) {
  // Input n starts at byte 192 + 16n. Input 3 is at 240 = 7 x 32 + 16, hence g7 byte 16; input 0
  // with offset 12 is at 204, hence g6 byte 12.
  const attr_case cases[] = {
    {16, PAV_TYPE_F, 0, 4, {7, 4, PAV_TYPE_F, 0, 0, 0}},   // input 2: byte 192 + 32 + 4
    {16, PAV_TYPE_F, 1, 0, {6, 16, PAV_TYPE_F, 4, 3, 1}},  // input 1, <8;8,1>
    {8, PAV_TYPE_F, 2, 0, {7, 16, PAV_TYPE_F, 5, 3, 2}},   // input 3, <16;8,2>
    {4, PAV_TYPE_F, 1, 12, {6, 12, PAV_TYPE_F, 3, 2, 1}},  // input 0, <4;4,1>
  };
  // Runs parallel to the cases above, because attr_case has no member for the input number; a new
  // case needs an entry here too.
  const unsigned input_of_case[] = {2, 1, 3, 0};
  for (size_t i = 0; i < std::size(cases); i++) {
    const attr_case &c = cases[i];
    SCOPED_TRACE(i);
    visitor_fixture f("gen70", ZORN_SHADER_FRAGMENT);
    auto *pd = f.data<pav_fragment_program_info>();
    pd->barycentric_interp_modes = 0x1;
    pd->base.push_read_length = 2;
    pd->num_varying_inputs = 3;
    pav_fs_visitor *v = f.make(8);
    v->payload = pav_fs_thread_payload_create(v);
    // The expected positions rest on this count: 4 payload registers and 2 pushed ones put the
    // inputs at g6.
    ASSERT_EQ(v->payload->num_regs, 4);
    // Deliberately different from the start of the input area, which shows that the inputs are
    // placed from the payload and push lengths and not from this value.
    v->first_free_grf = 10;
    pav_scalar_reg a = attr(input_of_case[i], c.offset, c.type, c.stride);
    a.hw.abs = 1;
    pav_scalar_insn *insn = f.emit(PAV_OPCODE_MOV, f.vgrf(2), {a}, c.exec_size);
    pav_fs_assign_urb_setup(v);
    expect_fixed(insn->src[0], c.expected, "attribute");
    EXPECT_EQ(insn->src[0].hw.abs, 1u);
    EXPECT_EQ(insn->src[0].hw.negate, 0u);
    // Three varying inputs take two registers each, four components of 16 bytes, so the count
    // grows from 10 by 6.
    EXPECT_EQ(v->first_free_grf, 16u);
  }
}

// ---- Program data --------------------------------------------------------------------------

// The fields the scalar path reads and writes lie in the order the driver and the caches rely on.
TEST(ScalarPayload, ProgramDataFieldOrder) {
  // Only the relative order is fixed, so members may still be added between the two of a pair.
  EXPECT_LT(offsetof(pav_program_info, nr_params), offsetof(pav_program_info, stage));
  EXPECT_LT(offsetof(pav_program_info, has_ubo_pull), offsetof(pav_program_info, dispatch_grf_start_reg));
  EXPECT_LT(offsetof(pav_program_info, dispatch_grf_start_reg), offsetof(pav_program_info, params));
  EXPECT_LT(offsetof(pav_fragment_program_info, urb_setup), offsetof(pav_fragment_program_info, urb_setup_attribs));
  EXPECT_LT(offsetof(pav_vue_program_info, urb_entry_size), offsetof(pav_vue_program_info, dispatch_mode));
  EXPECT_LT(offsetof(pav_gs_compile_params, key), offsetof(pav_gs_compile_params, input_vue_map));
  // The key has to come first because a geometry visitor uses one address both as its key and as
  // its parameter block.
  EXPECT_EQ(offsetof(pav_gs_compile_params, key), 0u);
  EXPECT_LT(offsetof(pav_gs_compile_params, control_data_bits_per_vertex),
            offsetof(pav_gs_compile_params, control_data_header_size_bits));
  EXPECT_LT(offsetof(pav_compile_request, vue_map), offsetof(pav_compile_request, allow_spilling));
  EXPECT_LT(offsetof(pav_compile_request, allow_spilling), offsetof(pav_compile_request, use_rep_send));
}

} // namespace
