// The framebuffer-write lowering: fragment programs run before and after the lowering into the
// interpreter's framebuffer model (every pixel's colours, source-0 alpha, coverage and depths
// compared), with the header, payload and descriptor of each generation's message, and the
// program that writes its own stencil value refused.
#include <cstring>

#include "lower_sends_fixture.h"

namespace {

// A row gives the sources of a program's writes and what the first message must look like.
// dispatch is the width of the program and width that of each write: 16 and 8 with groups 0 and 8
// means two half-width writes. aa_reg is a general register number, with 0 for no antialiasing
// data.
struct fb_row {
  const char *name;
  const char *device;
  unsigned dispatch, width;
  std::vector<unsigned> groups; // one write per group and target
  unsigned targets;
  unsigned components;
  bool color1, alpha, omask, src_depth, dst_depth, discard;
  unsigned color_regions;
  unsigned aa_reg;
  // Of the first message.
  bool header;
  unsigned mlen;
  // The tests read the target from bits 0 to 7, the upper sixteen channels from bit 11 and the
  // last-target flag from bit 12. Across the rows bits 8 to 10 follow the message kind: 0 for
  // SIMD16, 4 for SIMD8, 2 for dual source at the lower eight channels. So 0x31400 is a SIMD8
  // write to target 0, which is also the last target.
  uint32_t desc; // generation 7 on
};

// The same program is built twice, in f.before and f.after. Lowering changes f.after, so writes
// keeps pointers into f.before, whose logical writes stay intact for comparison with the messages.
struct fb_program {
  lower_fixture f;
  std::vector<pav_scalar_insn *> writes; // of the original
  explicit fb_program(const fb_row &r) : f(r.device, r.dispatch) {
    f.fragment([&](pav_fragment_program_info &pd, pav_fs_program_key &key) {
      pd.uses_kill = r.discard;
      pd.dual_src_blend = r.color1;
      key.nr_color_regions = r.color_regions;
    });
    if (r.aa_reg)
      f.aa_dest_stencil(r.aa_reg);
    // One register holds eight floats: a colour component takes 2 registers at width 16 and 1 at
    // width 8, with 1 as the floor for narrower writes.
    const unsigned regs = r.width / 8 ? r.width / 8 : 1;
    // Inputs are allocated whether or not the row uses them, which keeps the allocation
    // independent of its options; a source the row leaves out is passed as pav_bad_reg further
    // down.
    const pav_scalar_reg color0 = f.input(4 * regs, PAV_TYPE_F), color1 = f.input(4 * regs, PAV_TYPE_F);
    const pav_scalar_reg alpha = f.input(regs, PAV_TYPE_F), omask = f.input(regs);
    const pav_scalar_reg depth = f.input(regs, PAV_TYPE_F), dst_depth = f.input(regs, PAV_TYPE_F);
    // Every group's data lies in the same registers (the groups read channel for channel).
    const bool on_gen7 = f.after.devinfo.ver > 6;
    f.build([&](interp_fixture &x) {
      for (unsigned g : r.groups)
        for (unsigned t = 0; t < r.targets; t++) {
          // The position of each source gives its meaning: two colours, source-0 alpha, source
          // depth, destination depth, coverage, then the component count as an immediate.
          pav_scalar_insn *w = x.emit(
              PAV_OPCODE_FB_WRITE_LOGICAL, pav_bad_reg,
              {color0, r.color1 ? color1 : pav_bad_reg, r.alpha ? alpha : pav_bad_reg,
               r.src_depth ? depth : pav_bad_reg, r.dst_depth ? dst_depth : pav_bad_reg,
               r.omask ? omask : pav_bad_reg, imm_ud(r.components)},
              r.width, g);
          w->target = uint8_t(t);
          // Each group writes all its targets before the next group starts. With groups 0 and 16
          // and two targets, last_rt is set on the second and fourth writes, and eot on the fourth
          // alone, since the thread ends once.
          w->last_rt = t + 1 == r.targets;
          w->eot = t + 1 == r.targets && g == r.groups.back();
          if (r.discard) {
            // Discarded pixels stay unwritten: the write runs under the live mask.
            w->predicate = PAV_PREDICATE_NORMAL;
            // A flag half covers 16 channels and the halves are numbered in sequence, so for group
            // 0 the live mask is f0.1 (1) before generation 7 and f1.0 (2) from then on; group 16
            // takes the next half. Each half is filled with 0x9eb7 below, which leaves some
            // channels live and some dead in either group of eight.
            w->flag_subreg = uint8_t(g / 16 + (on_gen7 ? 1 : 0) + 1);
          }
          // The callback runs for both fixtures; without this test the list would also hold the
          // writes of f.after, which the lowering replaces.
          if (&x == &f.before)
            writes.push_back(w);
        }
    });
    // These settings of the framebuffer model repeat the options behind the sources above, and the
    // two must agree for the payload to be read as it was laid out.
    f.config.rt.aa_stencil = r.aa_reg != 0;
    f.config.rt.omask = r.omask;
    f.config.rt.src_depth = r.src_depth;
    f.config.rt.dst_depth = r.dst_depth;
    // The live mask of discarding programs, the same 16 bits in every flag half.
    for (unsigned k = 0; k < 8; k++)
      f.config.flags[k] = k % 2 ? 0x9e : 0xb7;
  }
  // The last instruction after the lowering with an annotation.
  const pav_scalar_insn *annotated(const char *text) {
    // Later matches replace earlier ones, and null means none was found. An instruction may have
    // no annotation, so that is tested before the string is built.
    const pav_scalar_insn *found = nullptr;
    for (pav_scalar_insn *i : f.insns())
      if (i->annotation && std::string(i->annotation) == text)
        found = i;
    return found;
  }
  // The messages after the lowering, in order.
  std::vector<pav_scalar_insn *> messages() {
    // Generation 7 and later produce VIRTUAL_SEND and earlier ones FB_WRITE; taking both lets one
    // test serve all rows.
    std::vector<pav_scalar_insn *> out;
    for (pav_scalar_insn *i : f.insns())
      if (i->opcode == PAV_OPCODE_VIRTUAL_SEND || i->opcode == PAV_OPCODE_FB_WRITE)
        out.push_back(i);
    return out;
  }
};

const std::vector<fb_row> &fb_rows() {
  // A message's length is the sum of its parts in registers. At SIMD16 the colour takes 8, a
  // header 2, source-0 alpha or a depth 2 each, coverage or antialiasing data 1: two targets with
  // alpha give 2 + 2 + 8 = 12. Three components still take four slots, so that SIMD8 row has 4.
  // Rows with several targets or a second colour carry a header, as do discarding ones on
  // generations 6 and 7.0 and those on 4 and 5. Being static, the table also keeps references to
  // its rows valid.
  static const std::vector<fb_row> rows = {
      {"one target, SIMD16, four components", "gen80", 16, 16, {0}, 1, 4, false, false, false,
       false, false, false, 1, 0, false, 8, 0x31000},
      {"one target, SIMD8, three components", "gen80", 8, 8, {0}, 1, 3, false, false, false, false,
       false, false, 1, 0, false, 4, 0x31400},
      {"eight targets", "gen80", 8, 8, {0}, 8, 4, false, false, false, false, false, false, 8, 0,
       true, 6, 0x30400},
      {"two targets, SIMD16, on 7.5", "gen75", 16, 16, {0}, 2, 4, false, false, false, false,
       false, false, 2, 0, true, 10, 0x30000},
      {"dual source at groups 0 and 8", "gen80", 16, 8, {0, 8}, 1, 4, true, false, false, false,
       false, false, 1, 0, true, 10, 0x31200},
      {"dual source with coverage at groups 0 and 8", "gen80", 16, 8, {0, 8}, 1, 4, true, false,
       true, false, false, false, 1, 0, true, 11, 0x31200},
      {"source-0 alpha, SIMD16", "gen80", 16, 16, {0}, 2, 4, false, true, false, false, false,
       false, 2, 0, true, 12, 0x30000},
      {"source-0 alpha, SIMD8", "gen75", 8, 8, {0}, 2, 4, false, true, false, false, false, false,
       2, 0, true, 7, 0x30400},
      {"coverage, SIMD16", "gen80", 16, 16, {0}, 1, 4, false, false, true, false, false, false, 1,
       0, false, 9, 0x31000},
      {"source and destination depth, SIMD16", "gen80", 16, 16, {0}, 1, 4, false, false, false,
       true, true, false, 1, 0, false, 12, 0x31000},
      {"source depth, SIMD8, on 7.0", "gen70", 8, 8, {0}, 1, 4, false, false, false, true, false,
       false, 1, 0, false, 5, 0x31400},
      {"discard on 7.0: a header", "gen70", 16, 16, {0}, 1, 4, false, false, false, false, false,
       true, 1, 0, true, 10, 0x31000},
      {"discard on 7.5: no header", "gen75", 16, 16, {0}, 1, 4, false, false, false, false, false,
       true, 1, 0, false, 8, 0x31000},
      {"discard on 8: no header", "gen80", 8, 8, {0}, 1, 4, false, false, false, false, false,
       true, 1, 0, false, 4, 0x31400},
      {"upper half, group 16, with a header", "gen80", 32, 16, {0, 16}, 2, 4, false, false, false,
       false, false, false, 2, 0, true, 10, 0x30000},
      {"upper half, group 16, without a header", "gen80", 32, 16, {0, 16}, 1, 4, false, false,
       false, false, false, false, 1, 0, false, 8, 0x31000},
      {"antialiasing data", "gen80", 16, 16, {0}, 1, 4, false, false, false, false, false, false,
       1, 3, false, 9, 0x31000},
      {"no colour components with a second colour", "gen80", 8, 8, {0, 8}, 1, 0, true, false,
       false, true, false, false, 1, 0, true, 11, 0x31200},
      {"generation 6, SIMD8", "gen60", 8, 8, {0}, 1, 4, false, false, false, true, false, false, 1,
       0, false, 5, 0},
      {"generation 6, SIMD16, two targets", "gen60", 16, 16, {0}, 2, 4, false, false, true, false,
       false, false, 2, 0, true, 11, 0},
      {"generation 6, discard: a header", "gen60", 8, 8, {0}, 1, 4, false, false, false, false,
       false, true, 1, 0, true, 6, 0},
      {"generation 5, SIMD8", "gen50", 8, 8, {0}, 1, 4, false, false, false, false, false, false,
       1, 0, true, 6, 0},
      {"generation 5, SIMD16, paired halves", "gen50", 16, 16, {0}, 1, 4, false, false, false,
       true, false, false, 1, 0, true, 12, 0},
      {"generation 4, SIMD8, discard and depth", "gen40", 8, 8, {0}, 1, 3, false, false, false,
       true, false, true, 1, 0, true, 7, 0},
  };
  return rows;
}

// One write of a four-component colour at the dispatch width and nothing else.
void one_colour_write(lower_fixture &f, unsigned regs_per_component) {
  // The input has to match the dispatch width: four components take 4 registers at SIMD8 and 8 at
  // SIMD16.
  const pav_scalar_reg c0 = f.input(4 * regs_per_component, PAV_TYPE_F);
  f.build([&](interp_fixture &x) {
    x.emit(PAV_OPCODE_FB_WRITE_LOGICAL, pav_bad_reg,
           {c0, pav_bad_reg, pav_bad_reg, pav_bad_reg, pav_bad_reg, pav_bad_reg, imm_ud(4)});
  });
}

// Each row is checked in three ways: the first message's fields against the row, the fields that
// vary with target and group against each logical write, and the pixels by running the programs
// from before and after the lowering.
TEST(LowerFbWrite, FragmentProgramsWriteTheSamePixels) {
  for (const fb_row &r : fb_rows()) {
    SCOPED_TRACE(r.name);
    fb_program p(r);
    ASSERT_TRUE(p.f.lower());
    const std::vector<pav_scalar_insn *> msgs = p.messages();
    // One message per logical write, in the same order, is what lets the loop below compare
    // msgs[i] with writes[i]; the assertion also keeps msgs[0] within bounds.
    ASSERT_EQ(msgs.size(), p.writes.size());
    const pav_scalar_insn *m = msgs[0];
    const bool send = p.f.after.devinfo.ver >= 7;
    EXPECT_EQ(m->opcode, send ? PAV_OPCODE_VIRTUAL_SEND : PAV_OPCODE_FB_WRITE);
    // On generations 4 and 5 the two-register header is expected whatever the row says.
    EXPECT_EQ(m->header_size, r.header || p.f.after.devinfo.ver < 6 ? 2u : 0u);
    EXPECT_EQ(m->mlen, r.mlen);
    EXPECT_TRUE(m->has_side_effects || !send);
    if (send) {
      EXPECT_EQ(m->sfid, PAV_SFID_DATAPORT_WRITE);
      EXPECT_EQ(m->desc, r.desc);
      EXPECT_TRUE(m->check_deps) << "render-target writes go out as sendc";
      EXPECT_EQ(m->sources, 2u);
    } else {
      EXPECT_EQ(m->base_mrf, 1);
      // Generation 6 finds its payload through base_mrf alone, while 4 and 5 have one source
      // besides, g0.
      EXPECT_EQ(m->sources, p.f.after.devinfo.ver == 6 ? 0u : 1u);
    }
    for (size_t i = 0; i < msgs.size(); i++) {
      EXPECT_EQ(msgs[i]->eot, p.writes[i]->eot);
      if (send) {
        EXPECT_EQ(msgs[i]->desc & 0xff, p.writes[i]->target);
        EXPECT_EQ((msgs[i]->desc >> 12) & 1, p.writes[i]->last_rt);
        // The bit picks the upper sixteen channels, not the upper eight: group 16 gives 1, while
        // group 8 gives 0 and is told apart by the dual-source subtype.
        EXPECT_EQ((msgs[i]->desc >> 11) & 1, p.writes[i]->group / 16u);
      }
    }
    EXPECT_TRUE(p.f.same_results());
    // Two runs that wrote nothing would also compare equal, so the framebuffer must hold
    // something.
    EXPECT_FALSE(p.f.last_before.state.fb_writes.empty());
    EXPECT_TRUE(p.f.same_results(0x6b5a93c1));
    // Once the payloads are moves, empty entries write nothing and the later ones keep their
    // places.
    pav_fs_lower_load_payload(p.f.after.v);
    EXPECT_EQ(p.f.find(PAV_OPCODE_LOAD_PAYLOAD), nullptr);
    EXPECT_TRUE(p.f.same_results(0x6b5a93c1));
    // The disassembler names the message.
    const auto *pd = p.f.after.data<pav_fragment_program_info>();
    // m is read again after the payload lowering, which relies on that pass leaving the message
    // instructions in place.
    const std::string listing = lowered_listing(r.device, m, pd);
    EXPECT_NE(listing.find("RT write"), std::string::npos) << listing;
    // 8 % 16 is nonzero, so the first message of a program starting at group 8 would take the high
    // form; groups 0 and 16 take the low one.
    const char *subtype = r.color1 ? (m->group % 16 ? "SIMD8/DualSrcHigh" : "SIMD8/DualSrcLow")
                          : r.width == 16 ? "SIMD16"
                                          : "SIMD8";
    // The added space keeps plain SIMD8 from matching inside SIMD8/DualSrcLow.
    EXPECT_NE(listing.find(std::string(subtype) + " "), std::string::npos) << listing;
  }
}

// The header of generation 6 on: g0 and g1 copied (g0 and g2 for the upper half), the flags of
// dword 0, the target in dword 2, the live mask in dword 15.
TEST(LowerFbWrite, HeaderInstructions) {
  // Rows are found by name, so renaming one in the table means changing it here as well; an
  // unknown name aborts the run.
  auto row = [](const char *name) -> const fb_row & {
    for (const fb_row &r : fb_rows())
      if (std::string(r.name) == name)
        return r;
    abort();
  };
  {
    SCOPED_TRACE("source-0 alpha at SIMD16");
    fb_program p(row("source-0 alpha, SIMD16"));
    ASSERT_TRUE(p.f.lower());
    std::vector<pav_scalar_insn *> alpha;
    const pav_scalar_insn *flags = nullptr;
    unsigned target_moves = 0;
    for (pav_scalar_insn *i : p.f.insns()) {
      if (i->annotation && std::string(i->annotation) == "FB write src0 alpha")
        alpha.push_back(i);
      // Just the first OR is kept, which belongs to the first write's header; its 0x800 is bit 11
      // of dword 0.
      if (i->opcode == PAV_OPCODE_OR && !flags)
        flags = i;
      // Byte 8 of a 32-byte register is dword 2; the remainder makes the test independent of which
      // register of its allocation the header occupies.
      if (i->opcode == PAV_OPCODE_MOV && i->exec_size == 1 && i->dst.offset % 32 == 8)
        target_moves++;
    }
    // Sixteen alphas are copied by two 8-wide moves, for groups 0 and 8, and the second reads 32
    // bytes further on, which is eight floats. Two targets make four moves.
    ASSERT_EQ(alpha.size(), 4u); // two per write
    EXPECT_EQ(alpha[0]->group, 0u);
    EXPECT_EQ(alpha[1]->group, 8u);
    EXPECT_EQ(alpha[0]->exec_size, 8u);
    EXPECT_TRUE(alpha[0]->no_mask);
    EXPECT_EQ(alpha[0]->annotation_ir, nullptr);
    EXPECT_EQ(alpha[1]->src[0].offset, 32u);
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags->exec_size, 1u);
    EXPECT_EQ(flags->src[1].hw.ud, 0x800u);
    // Target 0 gets no move into dword 2, target 1 one.
    EXPECT_EQ(target_moves, 1u);
  }
  {
    SCOPED_TRACE("upper half");
    fb_program p(row("upper half, group 16, with a header"));
    ASSERT_TRUE(p.f.lower());
    // The program has four writes, two targets for each of groups 0 and 16. The lower two copy g0
    // and g1 with one 16-wide move. The upper two need g0 and g2, which are not adjacent, so a
    // two-source LOAD_PAYLOAD gathers them into 64 bytes.
    unsigned copies16 = 0, upper_loads = 0;
    for (pav_scalar_insn *i : p.f.insns()) {
      if (i->opcode == PAV_OPCODE_MOV && i->exec_size == 16 && i->no_mask &&
          i->src[0].hw.file == PAV_GENERAL_REGISTER_FILE && i->src[0].hw.nr == 0) {
        copies16++;
        EXPECT_EQ(i->group, 0u);
      }
      if (i->opcode == PAV_OPCODE_LOAD_PAYLOAD && i->exec_size == 8 && i->sources == 2 &&
          i->src[1].hw.file == PAV_GENERAL_REGISTER_FILE) {
        upper_loads++;
        EXPECT_EQ(i->src[0].hw.nr, 0u);
        EXPECT_EQ(i->src[1].hw.nr, 2u);
        EXPECT_EQ(i->group, 16u);
        EXPECT_EQ(i->size_written, 64u);
        EXPECT_EQ(i->header_size, 0u);
      }
    }
    EXPECT_EQ(copies16, 2u);
    EXPECT_EQ(upper_loads, 2u);
  }
  {
    SCOPED_TRACE("discard on 7.0");
    fb_program p(row("discard on 7.0: a header"));
    ASSERT_TRUE(p.f.lower());
    const pav_scalar_insn *live = nullptr;
    // Dword 15 begins at byte 15 * 4 = 60, and the mask for sixteen channels needs just its low
    // word.
    for (pav_scalar_insn *i : p.f.insns())
      if (i->opcode == PAV_OPCODE_MOV && i->exec_size == 1 && i->dst.offset == 60)
        live = i;
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->dst.hw.type, PAV_TYPE_UW);
    EXPECT_EQ(live->src[0].hw.file, PAV_ARCHITECTURE_REGISTER_FILE);
    EXPECT_EQ(live->src[0].hw.nr, unsigned(PAV_ARF_FLAG + 1)) << "f1.0 holds the live mask";
  }
  {
    SCOPED_TRACE("antialiasing data");
    fb_program p(row("antialiasing data"));
    ASSERT_TRUE(p.f.lower());
    // The data comes straight from the register named in the row, g3, as one 8-wide copy although
    // the write itself is 16 wide.
    const pav_scalar_insn *aa = p.annotated("FB write stencil/AA alpha");
    ASSERT_NE(aa, nullptr);
    EXPECT_EQ(aa->exec_size, 8u);
    EXPECT_EQ(aa->src[0].hw.nr, 3u);
    EXPECT_EQ(aa->annotation_ir, nullptr);
  }
}

// Empty colour entries and the payload of generations 4 to 6.
TEST(LowerFbWrite, PayloadEntries) {
  {
    SCOPED_TRACE("no components with a second colour: eight empty entries");
    lower_fixture f("gen80", 8);
    f.fragment([](pav_fragment_program_info &pd, pav_fs_program_key &) { pd.dual_src_blend = 1; });
    const pav_scalar_reg c1 = f.input(4, PAV_TYPE_F), z = f.input(1, PAV_TYPE_F);
    f.build([&](interp_fixture &x) {
      // A real colour is passed with a component count of 0, so the empty entries must come from
      // the count and not from a missing source.
      x.emit(PAV_OPCODE_FB_WRITE_LOGICAL, pav_bad_reg,
             {c1, c1, pav_bad_reg, z, pav_bad_reg, pav_bad_reg, imm_ud(0)});
    });
    ASSERT_TRUE(f.lower());
    // The header's 16-wide copy, then the payload.
    const pav_scalar_insn *payload = nullptr;
    for (pav_scalar_insn *i : f.insns())
      if (i->opcode == PAV_OPCODE_LOAD_PAYLOAD)
        payload = i;
    ASSERT_NE(payload, nullptr);
    // Two header entries, two colours of four slots each and one depth make 11. The unused colour
    // slots stay as gaps so that the depth still lands at entry 10.
    ASSERT_EQ(payload->sources, 11u);
    EXPECT_EQ(payload->header_size, 2u);
    for (unsigned k = 2; k < 10; k++)
      EXPECT_EQ(payload->src[k].hw.file, PAV_BAD_FILE) << "entry " << k;
    EXPECT_EQ(payload->src[10].hw.nr, z.hw.nr);
    EXPECT_EQ(f.find(PAV_OPCODE_VIRTUAL_SEND)->mlen, 11u);
  }
  {
    SCOPED_TRACE("generation 5 at SIMD16: paired message registers from m1");
    lower_fixture f("gen50", 16);
    one_colour_write(f, 2);
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *load = f.find(PAV_OPCODE_LOAD_PAYLOAD);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->dst.hw.file, PAV_MESSAGE_REGISTER_FILE);
    // 0x81 is message register 1 with 0x80 added to ask for the paired form.
    EXPECT_EQ(load->dst.hw.nr, 0x81u);
    EXPECT_EQ(load->header_size, 2u);
    // The header entries are left empty in the payload, and the message names g0 as its source.
    // The length still counts them: 2 + 4 * 2 = 10.
    EXPECT_EQ(load->src[0].hw.file, PAV_BAD_FILE);
    EXPECT_EQ(load->src[1].hw.file, PAV_BAD_FILE);
    const pav_scalar_insn *m = f.find(PAV_OPCODE_FB_WRITE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->base_mrf, 1);
    EXPECT_EQ(m->mlen, 10u);
    EXPECT_EQ(m->header_size, 2u);
    ASSERT_EQ(m->sources, 1u);
    EXPECT_EQ(m->src[0].hw.file, PAV_GENERAL_REGISTER_FILE);
    EXPECT_EQ(m->src[0].hw.nr, 0u);
  }
  {
    SCOPED_TRACE("generations 4 and 5 with discard: the live mask into g0's low word");
    lower_fixture f("gen45", 8);
    f.fragment([](pav_fragment_program_info &pd, pav_fs_program_key &) { pd.uses_kill = 1; });
    one_colour_write(f, 1);
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *mov = f.find(PAV_OPCODE_MOV);
    ASSERT_NE(mov, nullptr);
    EXPECT_EQ(mov->dst.hw.file, PAV_GENERAL_REGISTER_FILE);
    EXPECT_EQ(mov->dst.hw.nr, 0u);
    EXPECT_EQ(mov->dst.hw.type, PAV_TYPE_UW);
    EXPECT_EQ(mov->exec_size, 1u);
    // A one-channel move under the mask would be skipped when its channel is off, so this one has
    // to ignore the mask.
    EXPECT_TRUE(mov->no_mask);
    EXPECT_EQ(mov->src[0].hw.nr, unsigned(PAV_ARF_FLAG)) << "f0.1 before generation 7";
    // Each flag half is 16 bits, so the second one starts 2 bytes in.
    EXPECT_EQ(mov->src[0].hw.subnr, 2u);
  }
}

// Coverage of a write of the upper eight channels of sixteen: the hardware reads the words of
// pixels 8 to 15, so the copy goes there (taking the source from eight channels further on
// would read past the coverage value and leave those words unwritten).
TEST(LowerFbWrite, CoverageOfTheSecondEightChannelsLandsAtTheirPixels) {
  // One write for group 8 stands alone here, with no partner at group 0. Its descriptor has 3 in
  // bits 8 to 10 where the group-0 form has 2, and its length is 2 + 8 + 1 = 11 for header, two
  // colours and coverage.
  fb_row r = {"", "gen80", 16, 8, {8}, 1, 4, true, false, true, false, false, false, 1, 0, true,
              11, 0x31300};
  fb_program p(r);
  ASSERT_TRUE(p.f.lower());
  const pav_scalar_insn *copy = p.annotated("FB write oMask");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->dst.hw.type, PAV_TYPE_UW);
  // The word of pixel 8 lies 8 * 2 = 16 bytes into the register, while the source starts at offset
  // 0, since the input holds one value per channel of the write.
  EXPECT_EQ(copy->dst.offset, 16u);
  EXPECT_EQ(copy->src[0].offset, 0u);
  EXPECT_EQ(copy->src[0].stride, 2u);
  // The copy keeps the write's group, so the execution mask of channels 8 to 15 governs it.
  EXPECT_EQ(copy->group, 8u);
  EXPECT_TRUE(p.f.same_results());
  EXPECT_EQ(p.messages()[0]->desc, 0x31300u);
}

// No render-target write of these devices carries a shader's own stencil value, and the driver
// does not offer shader stencil export: such a program fails its compile instead of losing the
// value.
TEST(LowerFbWrite, AProgramWritingItsStencilFailsItsCompile) {
  // The refusal is tested on a device that writes through message registers as well as on those
  // that use sends.
  for (const char *device : {"gen70", "gen75", "gen80", "gen60"}) {
    SCOPED_TRACE(device);
    lower_fixture f(device, 8);
    f.fragment([](pav_fragment_program_info &pd, pav_fs_program_key &key) {
      pd.computed_stencil = 1;
      key.nr_color_regions = 2; // a header would be used
    });
    one_colour_write(f, 1);
    EXPECT_FALSE(f.lower());
    EXPECT_TRUE(f.after.v->failed);
    // The assertion has to stop the test on null, as the next line builds a std::string from the
    // pointer.
    ASSERT_NE(f.after.v->fail_message, nullptr);
    EXPECT_NE(std::string(f.after.v->fail_message).find("stencil"), std::string::npos)
        << f.after.v->fail_message;
    // A refused write is left as it was: neither form of message appears, and the logical
    // instruction is still in the program.
    EXPECT_EQ(f.find(PAV_OPCODE_VIRTUAL_SEND), nullptr);
    EXPECT_EQ(f.find(PAV_OPCODE_FB_WRITE), nullptr);
    EXPECT_NE(f.find(PAV_OPCODE_FB_WRITE_LOGICAL), nullptr);
  }
}

} // namespace
