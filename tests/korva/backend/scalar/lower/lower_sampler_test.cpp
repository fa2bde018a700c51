// The sampler-message lowering: the parameter order of every message type with and without
// header, comparator and minimum level, 16-, 32- and 64-bit parameters, the header's channel
// mask, residency and sampler-state pointer, the run-time descriptor against the static one,
// sends run before and after on the texture unit, and the message registers of generations 4
// to 6.
#include <map>

#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "lower_sends_fixture.h"
#include "scalar_pass_fixture.h"

namespace {

// Input registers are identified by number alone: slot_names and mrf_layout look up the source of
// a move in names to tell which operand it carries. Only operands made by make_inputs' helper are
// entered, so immediates have no name and an unknown register prints as "?".
struct tex_inputs {
  pav_scalar_reg src[PAV_TEX_LOGICAL_NUM_SRCS];
  std::map<uint32_t, std::string> names; // input register number: its name
};

// The fifteen sources of a sampler message, every present operand its own input register.
tex_inputs make_inputs(lower_fixture &f, unsigned width, unsigned type, unsigned coords, unsigned grads,
                       bool shadow, bool lod, bool lod2, bool min_lod, bool ms, bool tg4_offset,
                       uint32_t surface, uint32_t sampler, bool residency) {
  tex_inputs t;
  // An operand that is not asked for has to read as absent, so every source starts as the bad
  // register and only the wanted ones are replaced.
  for (auto &s : t.src)
    s = pav_bad_reg;
  const unsigned bytes = unsigned(pav_reg_type_byte_size(type));
  // Whole registers for one component, rounded up: 8 channels of 2 bytes give (16 + 31) / 32 = 1,
  // 16 channels of 4 bytes give 2, and 8 channels of 8 bytes also give 2.
  const unsigned regs = (width * bytes + 31) / 32;
  // One allocation holds all n components of an operand, so the operand has one register number
  // and one name. With n at zero, as for the coordinates of txs, the source stays the bad
  // register.
  auto in = [&](unsigned slot, unsigned n, const char *name) {
    if (!n)
      return;
    t.src[slot] = f.input(regs * n, type);
    t.names[t.src[slot].hw.nr] = name;
  };
  in(PAV_TEX_LOGICAL_SRC_COORDINATE, coords, "c");
  if (shadow)
    in(PAV_TEX_LOGICAL_SRC_SHADOW_C, 1, "ref");
  // The level and the first gradient share a source. With lod2 set it carries the grads components
  // of dx, otherwise a single level, so a txd row must set both lod and lod2.
  if (lod)
    in(PAV_TEX_LOGICAL_SRC_LOD, lod2 ? grads : 1, lod2 ? "dx" : "lod");
  if (lod2)
    in(PAV_TEX_LOGICAL_SRC_LOD2, grads, "dy");
  if (min_lod)
    in(PAV_TEX_LOGICAL_SRC_MIN_LOD, 1, "mlod");
  if (ms) {
    in(PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX, 1, "si");
    in(PAV_TEX_LOGICAL_SRC_MCS, 1, "mcs");
  }
  if (tg4_offset)
    in(PAV_TEX_LOGICAL_SRC_TG4_OFFSET, 2, "o");
  // Surface, sampler and the counts are immediates here; tests that need them in registers
  // overwrite these sources after the call.
  t.src[PAV_TEX_LOGICAL_SRC_SURFACE] = imm_ud(surface);
  t.src[PAV_TEX_LOGICAL_SRC_SAMPLER] = imm_ud(sampler);
  t.src[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS] = imm_ud(coords);
  t.src[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS] = imm_ud(grads);
  t.src[PAV_TEX_LOGICAL_SRC_RESIDENCY] = imm_ud(residency);
  return t;
}

// The instruction is built in a local whose sources are freed again before returning. Callers must
// therefore set size_written, offset and shadow_compare on the returned pointer, which is the
// instruction in the program, and do so before lowering runs.
pav_scalar_insn *emit_tex(interp_fixture &x, unsigned opcode, const pav_scalar_reg &dst, const tex_inputs &t) {
  pav_scalar_insn tmp;
  pav_scalar_insn_init_with_srcs(&tmp, opcode, x.v->dispatch_width, dst, t.src, PAV_TEX_LOGICAL_NUM_SRCS);
  pav_scalar_builder b = x.builder();
  pav_scalar_insn *i = pav_scalar_builder_emit(&b, &tmp);
  pav_scalar_insn_free_srcs(&tmp);
  return i;
}

// The payload's slots by name ("h" the header, "_" a slot left unwritten, "0" an immediate),
// with the signedness of retyped slots ("c0:D"), from the load_payload and the moves into its
// sources; padding sources are counted apart.
std::string slot_names(lower_fixture &f, const tex_inputs &t, unsigned width, unsigned *padding) {
  const pav_scalar_insn *load = f.find(PAV_OPCODE_LOAD_PAYLOAD);
  if (!load)
    return "no load_payload";
  std::string s;
  *padding = 0;
  for (unsigned i = 0; i < load->sources; i++) {
    const pav_scalar_reg &slot = load->src[i];
    // Padding is counted and kept out of the string, so 16-bit parameters at SIMD8 can be compared
    // with the same expected text as the wider ones.
    if (slot.hw.file == PAV_BAD_FILE) {
      ++*padding;
      continue;
    }
    if (!s.empty())
      s += " ";
    if (i < load->header_size) {
      s += "h";
      continue;
    }
    // The loop does not stop at the first match, so the last move into the slot's register counts.
    // Matching is by register number only, without the offset, which relies on every payload slot
    // having a register of its own.
    const pav_scalar_insn *mov = nullptr;
    for (const pav_scalar_insn *m : f.insns())
      if (m->opcode == PAV_OPCODE_MOV && m->dst.hw.file == PAV_VGRF && m->dst.hw.nr == slot.hw.nr)
        mov = m;
    // No move writes this slot: it is a gap that only keeps a later parameter at its position,
    // like the two before "mlod" in "c0 c1 _ _ mlod".
    if (!mov) {
      s += "_";
      continue;
    }
    const pav_scalar_reg &from = mov->src[0];
    if (from.hw.file == PAV_IMMEDIATE_VALUE) {
      s += "0";
    } else {
      const auto it = t.names.find(from.hw.nr);
      s += it == t.names.end() ? "?" : it->second;
      // Components lie one after the other, width times the type size apart. At SIMD16 with 32-bit
      // values, offset 64 is 64 / 64 = component 1; at SIMD8 with 16-bit values, component 1 is
      // already at offset 16.
      const unsigned comp = from.offset / (width * unsigned(pav_reg_type_byte_size(from.hw.type)));
      if (it != t.names.end() && (it->second == "c" || it->second == "dx" || it->second == "dy" || it->second == "o"))
        s += std::to_string(comp);
    }
    // The suffix comes from the payload slot, not from the move's source, because it is the
    // retyping done by the lowering that is tested. It names signedness without size, so "c0:s"
    // holds for 16, 32 and 64 bits alike; float slots get no suffix.
    const unsigned ty = slot.hw.type;
    if (ty == PAV_TYPE_D || ty == PAV_TYPE_W || ty == PAV_TYPE_Q)
      s += ":s";
    else if (ty == PAV_TYPE_UD || ty == PAV_TYPE_UW || ty == PAV_TYPE_UQ)
      s += ":u";
  }
  return s;
}

// One message: the operands to build, then what the lowering should make of them. The flags from
// shadow to tg4_offset are handed to make_inputs, and slots is written in the notation of
// slot_names.
struct order_row {
  const char *what;
  unsigned opcode;
  unsigned coords, grads;
  bool shadow, lod, lod2, min_lod, ms, tg4_offset;
  uint32_t offset; // texel offsets: a header
  uint32_t type;   // message type
  const char *slots;
  const char *name; // the disassembler's
};

TEST(LowerSampler, ParametersFollowTheMessageTypesOrder) {
  // A minimum level has a fixed position, hence the gaps: after the header it is parameter 4 for
  // tex, but parameter 11 for the compared txd, where ref and two coordinates with their gradients
  // fill 0 to 6 and 7 to 10 stay unwritten.
  const order_row rows[] = {
      {"tex", PAV_OPCODE_TEX_LOGICAL, 2, 0, false, false, false, false, false, false, 0, 0, "c0 c1", "sample"},
      {"tex with offsets", PAV_OPCODE_TEX_LOGICAL, 2, 0, false, false, false, false, false, false, 0x1e0, 0, "h c0 c1", "sample"},
      {"tex compared", PAV_OPCODE_TEX_LOGICAL, 3, 0, true, false, false, false, false, false, 0, 3, "ref c0 c1 c2", "sample_c"},
      {"tex with minimum level", PAV_OPCODE_TEX_LOGICAL, 2, 0, false, false, false, true, false, false, 0, 0, "c0 c1 _ _ mlod", "sample"},
      {"txb", PAV_OPCODE_TXB_LOGICAL, 2, 0, false, true, false, false, false, false, 0, 1, "lod c0 c1", "sample_b"},
      {"txb compared", PAV_OPCODE_TXB_LOGICAL, 1, 0, true, true, false, false, false, false, 0, 5, "ref lod c0", "sample_b_c"},
      {"txl", PAV_OPCODE_TXL_LOGICAL, 3, 0, false, true, false, false, false, false, 0, 2, "lod c0 c1 c2", "sample_l"},
      {"txl compared with offsets", PAV_OPCODE_TXL_LOGICAL, 2, 0, true, true, false, false, false, false, 0x10, 6, "h ref lod c0 c1", "sample_l_c"},
      {"txd of three coordinates and two gradients", PAV_OPCODE_TXD_LOGICAL, 3, 2, false, true, true, false, false, false, 0, 4,
       "c0 dx0 dy0 c1 dx1 dy1 c2", "sample_d"},
      {"txd compared with minimum level", PAV_OPCODE_TXD_LOGICAL, 2, 2, true, true, true, true, false, false, 0, 20,
       "ref c0 dx0 dy0 c1 dx1 dy1 _ _ _ _ mlod", "sample_d_c"},
      {"txf of one coordinate", PAV_OPCODE_TXF_LOGICAL, 1, 0, false, true, false, false, false, false, 0, 7, "c0:s lod:s", "ld"},
      {"txf of three", PAV_OPCODE_TXF_LOGICAL, 3, 0, false, true, false, false, false, false, 0, 7, "c0:s lod:s c1:s c2:s", "ld"},
      {"txs", PAV_OPCODE_TXS_LOGICAL, 0, 0, false, true, false, false, false, false, 0, 10, "lod:u", "resinfo"},
      {"image size", PAV_OPCODE_IMAGE_SIZE_LOGICAL, 0, 0, false, false, false, false, false, false, 0, 10, "0:u", "resinfo"},
      {"lod", PAV_OPCODE_LOD_LOGICAL, 2, 0, false, false, false, false, false, false, 0, 9, "c0 c1", "lod"},
      {"sampleinfo", PAV_OPCODE_SAMPLEINFO_LOGICAL, 0, 0, false, false, false, false, false, false, 0, 11, "h", "sampleinfo"},
      {"tg4", PAV_OPCODE_TG4_LOGICAL, 2, 0, false, false, false, false, false, false, 0, 8, "h c0 c1", "gather4"},
      {"tg4 compared", PAV_OPCODE_TG4_LOGICAL, 2, 0, true, false, false, false, false, false, 0, 16, "h ref c0 c1", "gather4_c"},
      {"tg4_offset of three coordinates", PAV_OPCODE_TG4_OFFSET_LOGICAL, 3, 0, false, false, false, false, false, true, 0, 17,
       "h c0 c1 o0:s o1:s c2", "gather4_po"},
      {"tg4_offset compared", PAV_OPCODE_TG4_OFFSET_LOGICAL, 2, 0, true, false, false, false, false, true, 0, 18,
       "h ref c0 c1 o0:s o1:s", "gather4_po_c"},
      {"txf_cms", PAV_OPCODE_TXF_CMS_LOGICAL, 2, 0, false, false, false, false, true, false, 0, 30, "si:u mcs:u c0:s c1:s", "ld2dms"},
      {"txf_ums", PAV_OPCODE_TXF_UMS_LOGICAL, 3, 0, false, false, false, false, true, false, 0, 31, "si:u c0:s c1:s c2:s", "ld2dss"},
      {"txf_mcs", PAV_OPCODE_TXF_MCS_LOGICAL, 2, 0, false, false, false, false, false, false, 0, 29, "c0:s c1:s", "ld_mcs"},
  };
  // Each row runs on all of these with the same expected slot string. A parameter takes one
  // register at SIMD8 with 32-bit values and at either width with 16-bit values, and two at SIMD16
  // with 32-bit values or SIMD8 with 64-bit values.
  struct variant {
    const char *device;
    unsigned width;
    unsigned type;
  } variants[] = {{"gen80", 8, PAV_TYPE_F},  {"gen80", 16, PAV_TYPE_F}, {"gen75", 8, PAV_TYPE_F},
                  {"gen75", 16, PAV_TYPE_F}, {"gen70", 8, PAV_TYPE_F},  {"gen70", 16, PAV_TYPE_F},
                  {"gen80", 8, PAV_TYPE_HF}, {"gen80", 16, PAV_TYPE_HF}, {"gen80", 8, PAV_TYPE_DF}};
  for (const order_row &r : rows) {
    for (const variant &v : variants) {
      if (r.opcode == PAV_OPCODE_IMAGE_SIZE_LOGICAL && v.type != PAV_TYPE_F)
        continue; // no source but immediates: 32-bit parameters whatever the variant
      SCOPED_TRACE(std::string(r.what) + " on " + v.device + " SIMD" + std::to_string(v.width) + " " +
                   std::to_string(pav_reg_type_byte_size(v.type) * 8) + "-bit");
      lower_fixture f(v.device, v.width, ZORN_SHADER_FRAGMENT);
      const bool ms = r.ms;
      tex_inputs t = make_inputs(f, v.width, v.type, r.coords, r.grads, r.shadow, r.lod, r.lod2, r.min_lod, ms,
                                 r.tg4_offset, 7, 3, false);
      // make_inputs supplies the sample index and the control data together, but this message goes
      // from "si" straight to the coordinates, so the control data is taken out again.
      if (r.opcode == PAV_OPCODE_TXF_UMS_LOGICAL) {
        f.after.v->alloc.count += 0; // the control data is not read
        t.src[PAV_TEX_LOGICAL_SRC_MCS] = pav_bad_reg;
      }
      // Four full channels are returned, so no channel has to be masked. A smaller destination
      // would add a header, as the header test below shows, and upset the rows that expect none.
      const pav_scalar_reg dst = f.output(4 * v.width / 8);
      f.build([&](interp_fixture &x) {
        pav_scalar_insn *i = emit_tex(x, r.opcode, dst, t);
        i->size_written = 4 * 32 * (v.width / 8);
        i->offset = r.offset;
        i->shadow_compare = r.shadow;
      });
      ASSERT_TRUE(f.lower());
      const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
      ASSERT_NE(m, nullptr);
      unsigned padding = 0;
      EXPECT_EQ(slot_names(f, t, v.width, &padding), r.slots);
      const unsigned bytes = unsigned(pav_reg_type_byte_size(v.type));
      // The same rounding as in make_inputs. For the compared txl with offsets at SIMD16 and 32
      // bits, there are five slots, one of them the header, so mlen is 1 + 4 * 2 = 9.
      const unsigned per = (v.width * bytes + 31) / 32; // registers per parameter
      const unsigned params = m->header_size ? 0 : 0;
      (void)params;
      const pav_scalar_insn *load = f.find(PAV_OPCODE_LOAD_PAYLOAD);
      const unsigned slots = load->sources - padding;
      EXPECT_EQ(m->mlen, m->header_size + (slots - m->header_size) * per) << "every parameter starts a register";
      EXPECT_EQ(load->size_written, 32u * m->mlen);
      ASSERT_EQ(load->dst.hw.file, unsigned(PAV_VGRF));
      EXPECT_GE(f.after.v->alloc.sizes[load->dst.hw.nr], unsigned(m->mlen)) << "the payload holds what it is sent";
      // Padding: 16-bit parameters at SIMD8 are followed by one empty source each.
      EXPECT_EQ(padding, v.width * bytes < 32 ? slots - m->header_size : 0u);
      EXPECT_EQ(m->sfid, 2u);
      // Surface in the low byte, sampler from bit 8, message type from bit 12 and the SIMD mode
      // from bit 17. A plain txl at SIMD16 gives 7 | 0x300 | 0x2000 | 0x40000 = 0x42307. The
      // expected value does not depend on the parameter size.
      EXPECT_EQ(m->desc, 7u | 3u << 8 | r.type << 12 | (v.width > 8 ? 2u : 1u) << 17) << std::hex << m->desc;
      // With surface and sampler both immediate, the whole descriptor is static and source 0 adds
      // nothing from a register.
      EXPECT_EQ(m->src[0].hw.file, unsigned(PAV_IMMEDIATE_VALUE));
      // The mnemonic is looked at for one variant per row. The space appended to the name keeps
      // "sample" from matching inside "sample_c" or "sample_l".
      if (v.type == PAV_TYPE_F && v.width == 8 && std::string(v.device) == "gen80") {
        const std::string listing = lowered_listing(v.device, m);
        EXPECT_NE(listing.find(std::string(r.name) + " "), std::string::npos) << listing;
      }
    }
  }
}

TEST(LowerSampler, TheHeaderMasksChannelsMarksResidencyAndMovesTheSamplerPointer) {
  // The channel mask follows from the size written. Two registers at SIMD8 are two channels, so
  // the upper two are masked with 0xc000. With residency one register is taken off first: 8 at
  // SIMD16 leaves 7, which is three whole channels, and only 0x8000 is set.
  struct row {
    const char *what;
    const char *device;
    unsigned width;
    uint32_t sampler;    // immediate, or ~0u: a register
    unsigned dst_regs;   // bytes written in registers
    bool residency;
    bool header;
    uint32_t offset;     // the header's dword 2
    uint32_t pointer;    // added to g0.3, 0: none; ~0u: from the register
  } rows[] = {
      {"two channels returned at SIMD8", "gen80", 8, 16, 2, false, true, 0xc000, 256},
      {"two channels returned at SIMD16", "gen75", 16, 17, 4, false, true, 0xc000, 256},
      {"residency: one register fewer counted", "gen80", 8, 0, 5, true, true, 1u << 23, 0},
      {"residency with three channels", "gen80", 16, 0, 8, true, true, 1u << 23 | 0x8000, 0},
      {"sampler 16 on 7.0 takes the header too", "gen70", 8, 16, 4, false, true, 0, 256},
      {"sampler 40 on 7.0", "gen70", 16, 40, 8, false, true, 0, 512},
      {"sampler 15 on 7.0: no header", "gen70", 8, 15, 4, false, false, 0, 0},
      {"register sampler on 7.5", "gen75", 8, ~0u, 4, false, true, 0, ~0u},
      {"register sampler on 8", "gen80", 16, ~0u, 8, false, true, 0, ~0u},
      {"register sampler on 7.0: no header", "gen70", 8, ~0u, 4, false, false, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    lower_fixture f(r.device, r.width, ZORN_SHADER_FRAGMENT);
    tex_inputs t = make_inputs(f, r.width, PAV_TYPE_F, 2, 0, false, false, false, false, false, false, 7, 0,
                               r.residency);
    const bool reg_sampler = r.sampler == ~0u;
    pav_scalar_reg sampler_reg = pav_bad_reg;
    // The index is read through a scalar view, so one value serves all channels. It is also made
    // here rather than in make_inputs, which means it has no entry in names; this test does not
    // ask for slot names.
    if (reg_sampler) {
      sampler_reg = f.input(1, PAV_TYPE_UD);
      t.src[PAV_TEX_LOGICAL_SRC_SAMPLER] = pav_fs_scalar_view(sampler_reg);
    } else {
      t.src[PAV_TEX_LOGICAL_SRC_SAMPLER] = imm_ud(r.sampler);
    }
    const pav_scalar_reg dst = f.output(r.dst_regs);
    f.build([&](interp_fixture &x) { emit_tex(x, PAV_OPCODE_TEX_LOGICAL, dst, t)->size_written = 32 * r.dst_regs; });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->header_size != 0, r.header);
    EXPECT_EQ(m->offset, r.offset) << std::hex << m->offset;
    if (!reg_sampler) {
      // The sampler field has four bits, and the rest of the index goes into the pointer. Sampler
      // 40 leaves 40 & 15 = 8 here and moves the pointer by two groups of sixteen samplers, 2 *
      // 256 = 512.
      EXPECT_EQ(m->desc & 0xf00, (r.sampler & 15) << 8) << "the descriptor keeps the index modulo 16";
    }
    const pav_scalar_insn *add = f.find(PAV_OPCODE_ADD);
    // The pointer adjustment is the only ADD expected in these programs, so finding none proves
    // that the sampler pointer was left alone.
    if (!r.pointer) {
      EXPECT_EQ(add, nullptr);
      continue;
    }
    ASSERT_NE(add, nullptr);
    // The pointer is one dword shared by the whole message, so it is written once and without
    // regard to which channels are enabled.
    EXPECT_EQ(add->exec_size, 1u);
    EXPECT_TRUE(add->no_mask);
    EXPECT_EQ(add->dst.offset, 12u) << "header dword 3";
    EXPECT_EQ(add->src[0].hw.file, unsigned(PAV_GENERAL_REGISTER_FILE));
    EXPECT_EQ(add->src[0].hw.subnr, 12u) << "g0.3";
    // The same sum as for an immediate, done at run time: masking with 0xf0 and shifting left by 4
    // turns index 40 (0x28) into 0x20 and then 0x200, which is 512.
    if (reg_sampler) {
      ASSERT_NE(f.find(PAV_OPCODE_AND), nullptr);
      EXPECT_EQ(f.find(PAV_OPCODE_AND)->src[1].hw.ud, 0xf0u);
      ASSERT_NE(f.find(PAV_OPCODE_SHL), nullptr);
      EXPECT_EQ(f.find(PAV_OPCODE_SHL)->src[1].hw.ud, 4u);
    } else {
      EXPECT_EQ(add->src[1].hw.ud, r.pointer);
    }
  }
}

// The descriptor a send leaves for a surface and sampler: static for immediates, computed at
// run time into source 0 for registers.
TEST(LowerSampler, TheRunTimeDescriptorMatchesTheStaticOneForEveryIndex) {
  // The surface is in a register in every case. The sampler is in a second register, in the
  // surface's own register, an immediate, or given by a handle, in which case the descriptor's
  // sampler field is expected to be zero.
  enum kind { DISTINCT, SAME, IMMEDIATE_SAMPLER, BINDLESS };
  for (kind k : {DISTINCT, SAME, IMMEDIATE_SAMPLER, BINDLESS}) {
    SCOPED_TRACE(int(k));
    lower_fixture f("gen80", 8, ZORN_SHADER_COMPUTE);
    tex_inputs t = make_inputs(f, 8, PAV_TYPE_F, 2, 0, false, false, false, false, false, false, 0, 0, false);
    const pav_scalar_reg surface = f.input(1, PAV_TYPE_UD), sampler = f.input(1, PAV_TYPE_UD);
    const pav_scalar_reg handle = f.input(1, PAV_TYPE_UD);
    t.src[PAV_TEX_LOGICAL_SRC_SURFACE] = pav_fs_scalar_view(surface);
    t.src[PAV_TEX_LOGICAL_SRC_SAMPLER] = k == SAME ? pav_fs_scalar_view(surface)
                                         : k == IMMEDIATE_SAMPLER ? imm_ud(5)
                                                                  : pav_fs_scalar_view(sampler);
    if (k == BINDLESS)
      t.src[PAV_TEX_LOGICAL_SRC_SAMPLER_HANDLE] = pav_fs_scalar_view(handle);
    const pav_scalar_reg dst = f.output(4);
    f.build([&](interp_fixture &x) { emit_tex(x, PAV_OPCODE_TEX_LOGICAL, dst, t)->size_written = 128; });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->src[0].hw.file, unsigned(PAV_VGRF));
    // Only the message type and the SIMD mode stay static; surface and sampler bits must all come
    // from source 0, even when the sampler is an immediate.
    EXPECT_EQ(m->desc, (0u << 12) | (1u << 17));
    // Only the descriptor's instructions run: the send itself is cut off.
    scalar_program prog = f.after.program();
    // The filter goes by opcode, and a move is kept only if it is scalar and writes the descriptor
    // register. If the lowering starts to compute the descriptor with another opcode, that opcode
    // has to be added here or the interpreter runs an incomplete sequence.
    std::vector<const pav_scalar_insn *> kept;
    for (const pav_scalar_insn *i : prog.insns)
      if (i->opcode == PAV_OPCODE_MUL || i->opcode == PAV_OPCODE_OR || i->opcode == PAV_OPCODE_AND ||
          i->opcode == PAV_OPCODE_SHL || (i->opcode == PAV_OPCODE_MOV && i->exec_size == 1 && i->dst.hw.nr == m->src[0].hw.nr))
        kept.push_back(i);
    prog.insns.assign(kept.begin(), kept.end());
    for (uint32_t s = 0; s < 256; s++) {
      // Only the DISTINCT case reads the second register, so it alone runs all 256 * 16 pairs; the
      // others need one pass per surface.
      for (uint32_t q = 0; q < (k == DISTINCT ? 16u : 1u); q++) {
        scalar_interp_config c = f.config;
        c.vgrf_init[surface.hw.nr] = std::vector<uint8_t>(32, 0);
        c.vgrf_init[sampler.hw.nr] = std::vector<uint8_t>(32, 0);
        memcpy(c.vgrf_init[surface.hw.nr].data(), &s, 4);
        memcpy(c.vgrf_init[sampler.hw.nr].data(), &q, 4);
        const scalar_interp_result res = scalar_interp_run(prog, c);
        ASSERT_TRUE(res.ok) << res.message;
        const uint32_t run_time = m->desc | dword(res, m->src[0].hw.nr, 0);
        // The static descriptor of the same indices as immediates.
        const uint32_t sampler_index = k == SAME ? s : k == IMMEDIATE_SAMPLER ? 5 : k == BINDLESS ? 0 : q;
        // With both indices in one register, surface 0x2b also selects sampler 0xb, so the
        // expected value is 0x2b | 0xb00 | 0x20000 = 0x20b2b. The mask on the sampler matters
        // here, since s goes far beyond 15.
        const uint32_t expected = (s & 0xff) | (sampler_index & 0xf) << 8 | (1u << 17);
        ASSERT_EQ(run_time, expected) << "surface " << s << " sampler " << q;
      }
    }
  }
}

TEST(LowerSampler, SendsRunTheSameOnTheTextureUnit) {
  struct row {
    const char *what;
    const char *device;
    unsigned width;
    unsigned opcode;
    unsigned coords;
    bool lod;
    uint32_t offset;
    unsigned dst_regs_per8; // registers written per eight channels (channel mask below four)
    bool residency;
  } rows[] = {
      {"tex", "gen80", 8, PAV_OPCODE_TEX_LOGICAL, 2, false, 0, 4, false},
      {"tex at SIMD16 with offsets", "gen80", 16, PAV_OPCODE_TEX_LOGICAL, 2, false, 0x1f0, 4, false},
      {"tex returning two channels", "gen75", 8, PAV_OPCODE_TEX_LOGICAL, 2, false, 0, 2, false},
      {"txl", "gen70", 16, PAV_OPCODE_TXL_LOGICAL, 2, true, 0, 4, false},
      {"txf of two coordinates", "gen80", 8, PAV_OPCODE_TXF_LOGICAL, 2, true, 0, 4, false},
      {"txf returning one channel with residency", "gen80", 8, PAV_OPCODE_TXF_LOGICAL, 2, true, 0, 2, true},
      {"txs", "gen80", 16, PAV_OPCODE_TXS_LOGICAL, 0, true, 0, 4, false},
      {"tg4", "gen80", 8, PAV_OPCODE_TG4_LOGICAL, 2, false, 0x20000, 4, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    lower_fixture f(r.device, r.width, ZORN_SHADER_FRAGMENT);
    // The binding has to equal the surface index 7 given to make_inputs below. Level 0 has 8 * 4
    // texels and level 1 has 4 * 2, each with four values, 160 in all; every value differs, so a
    // swapped texel or channel changes the result.
    interp_texture tex;
    tex.binding = 7;
    tex.width = 8;
    tex.height = 4;
    tex.levels = 2;
    for (unsigned i = 0; i < (8 * 4 + 4 * 2) * 4; i++)
      tex.texels.push_back(0x1000u + i * 7);
    f.memory.textures.push_back(tex);
    f.memory.sparse_residency_code = 0x55;
    // Fetches and size queries take integer parameters, and the register contents filled in below
    // must agree with that type.
    const bool integer = r.opcode == PAV_OPCODE_TXF_LOGICAL || r.opcode == PAV_OPCODE_TXS_LOGICAL;
    tex_inputs t = make_inputs(f, r.width, integer ? PAV_TYPE_D : PAV_TYPE_F, r.coords, 0, false, r.lod, false,
                               false, false, false, 7, 0, r.residency);
    const unsigned w = r.width / 8;
    if (r.coords) {
      std::vector<uint8_t> &c = f.config.vgrf_init[t.src[PAV_TEX_LOGICAL_SRC_COORDINATE].hw.nr];
      for (unsigned ch = 0; ch < r.width; ch++)
        for (unsigned k = 0; k < 2; k++) {
          uint32_t v;
          // Integer coordinates wrap at 8 and 4 to stay inside level 0: channel 15 reads texel (7,
          // 0). Normalized ones hit texel centres in x, channel 0 giving 0.5 / 8 = 0.0625, and the
          // second coordinate is the same value plus 0.25.
          if (integer)
            v = (ch + k) % (k ? 4 : 8);
          else
            v = fbits((float(ch % 8) + 0.5f) / 8.0f + k * 0.25f);
          memcpy(&c[(k * r.width + ch) * 4], &v, 4);
        }
    }
    if (r.lod) {
      std::vector<uint8_t> &l = f.config.vgrf_init[t.src[PAV_TEX_LOGICAL_SRC_LOD].hw.nr];
      for (unsigned ch = 0; ch < r.width; ch++) {
        // The size query alternates between levels 0 and 1 so that neighbouring channels expect
        // different sizes; fetches and sampling stay on level 0.
        const uint32_t v = integer ? (r.opcode == PAV_OPCODE_TXS_LOGICAL ? ch % 2 : 0) : fbits(0.0f);
        memcpy(&l[ch * 4], &v, 4);
      }
    }
    // Residency adds a single register after the texel data whatever the width, while the data
    // itself grows with it: four per eight channels is 8 registers at SIMD16.
    const unsigned regs = r.dst_regs_per8 * w + (r.residency ? 1 : 0);
    const pav_scalar_reg dst = f.output(regs);
    f.build([&](interp_fixture &x) {
      pav_scalar_insn *i = emit_tex(x, r.opcode, dst, t);
      i->size_written = 32 * regs;
      i->offset = r.offset;
    });
    ASSERT_TRUE(f.lower());
    EXPECT_TRUE(f.same_results());
    EXPECT_TRUE(f.same_results(0x00f3));
  }
}

// The minimum level sits at parameter 11, after the comparator, nine coordinate and gradient
// values and one gap. That makes twelve registers at SIMD8, and the header forced by the offset is
// the thirteenth. The whole fixture is built in here so that it can run as the single statement of
// a death test.
void lower_long_txd() {
  lower_fixture f("gen80", 8, ZORN_SHADER_FRAGMENT);
  tex_inputs t = make_inputs(f, 8, PAV_TYPE_F, 3, 3, true, true, true, true, false, false, 7, 0, false);
  const pav_scalar_reg dst = f.output(4);
  f.build([&](interp_fixture &x) {
    pav_scalar_insn *i = emit_tex(x, PAV_OPCODE_TXD_LOGICAL, dst, t);
    i->size_written = 128;
    i->offset = 0x10; // a header
    i->shadow_compare = 1;
  });
  f.lower();
}

// The operands are those of an ordinary multisample fetch, so the opcode itself is what the
// lowering has to refuse.
void lower_cms_w() {
  lower_fixture f("gen80", 8, ZORN_SHADER_FRAGMENT);
  tex_inputs t = make_inputs(f, 8, PAV_TYPE_D, 2, 0, false, false, false, false, true, false, 7, 0, false);
  const pav_scalar_reg dst = f.output(4);
  f.build([&](interp_fixture &x) { emit_tex(x, PAV_OPCODE_TXF_CMS_W_LOGICAL, dst, t)->size_written = 128; });
  f.lower();
}

TEST(LowerSamplerDeathTest, AMessageBeyondTwelveRegistersIsAnInternalError) {
  // A header, the comparator, three coordinates with three gradient pairs and the minimum
  // level: thirteen slots.
  EXPECT_DEATH(lower_long_txd(), "a sampler message of more than 12 payload registers");
}

TEST(LowerSamplerDeathTest, AnOpcodeWithoutAMessageIsAnInternalError) {
  EXPECT_DEATH(lower_cms_w(), "the sampler opcode \"txf_cms_w\"");
}

// ---- Generations 4 to 6 --------------------------------------------------------------------

// The message registers written, "mN=name" in order, then the message fields.
std::string mrf_layout(lower_fixture &f, const tex_inputs &t, unsigned width) {
  std::string s;
  const pav_scalar_insn *msg = nullptr;
  for (const pav_scalar_insn *i : f.insns()) {
    if (i->opcode == PAV_OPCODE_MOV && i->dst.hw.file == PAV_MESSAGE_REGISTER_FILE) {
      // The register can be addressed by number or by byte offset from a base, so both are added
      // up. A SIMD16 move fills two registers but is listed once, under the first.
      const unsigned nr = i->dst.hw.nr + i->dst.offset / 32;
      std::string name = "?";
      // The type decides the text, not the value: a float immediate prints "0.0" and any other
      // "0".
      if (i->src[0].hw.file == PAV_IMMEDIATE_VALUE) {
        name = i->src[0].hw.type == PAV_TYPE_F ? "0.0" : "0";
      } else {
        const auto it = t.names.find(i->src[0].hw.nr);
        if (it != t.names.end()) {
          name = it->second;
          // Parameters are 32-bit in all rows that use this, so a component is width * 4 bytes.
          if (name == "c" || name == "dx" || name == "dy")
            name += std::to_string(i->src[0].offset / (width * 4));
        }
      }
      s += "m" + std::to_string(nr) + "=" + name + " ";
    } else if (i->base_mrf >= 0 && i->mlen) {
      msg = i;
    }
  }
  if (!msg)
    return s + "no message";
  return s + "| " + pav_virtual_opcode_name(msg->opcode) + " first " + std::to_string(msg->base_mrf) +
         " mlen " + std::to_string(msg->mlen) + " header " + std::to_string(msg->header_size) +
         " sources " + std::to_string(msg->sources);
}

TEST(LowerSampler, MessageRegistersOfGenerations4To6) {
  // Parameters start at m2 in every row; a header takes m1, which lowers first to 1 and adds one
  // to mlen. The length also counts gaps: the compared txl at SIMD16 ends with lod in m12 and m13,
  // so m2 to m13 make 12 although only four operands are written.
  struct row {
    const char *what;
    const char *device;
    unsigned width;
    unsigned opcode;
    unsigned coords, grads;
    bool shadow, lod, lod2, ms;
    uint32_t offset;
    const char *layout;
  } rows[] = {
      {"5: tex of two coordinates", "gen50", 8, PAV_OPCODE_TEX_LOGICAL, 2, 0, false, false, false, false, 0,
       "m2=c0 m3=c1 | tex first 2 mlen 2 header 0 sources 3"},
      {"5: with offsets a header", "gen50", 8, PAV_OPCODE_TEX_LOGICAL, 2, 0, false, false, false, false, 0x10,
       "m2=c0 m3=c1 | tex first 1 mlen 3 header 1 sources 3"},
      {"5: txl compared at SIMD16", "gen50", 16, PAV_OPCODE_TXL_LOGICAL, 2, 0, true, true, false, false, 0,
       "m2=c0 m4=c1 m10=ref m12=lod | txl first 2 mlen 12 header 0 sources 3"},
      {"6: txf at parameter 3", "gen60", 8, PAV_OPCODE_TXF_LOGICAL, 3, 0, false, true, false, false, 0,
       "m2=c0 m3=c1 m4=c2 m5=lod | txf first 2 mlen 4 header 0 sources 3"},
      {"6: txs after the coordinates", "gen60", 8, PAV_OPCODE_TXS_LOGICAL, 0, 0, false, true, false, false, 0,
       "m2=lod | txs first 2 mlen 1 header 0 sources 3"},
      {"6: txd of two gradients", "gen60", 8, PAV_OPCODE_TXD_LOGICAL, 2, 2, false, true, true, false, 0,
       "m2=c0 m3=c1 m6=dx0 m7=dy0 m8=dx1 m9=dy1 | txd first 2 mlen 8 header 0 sources 3"},
      {"6: txf_cms", "gen60", 8, PAV_OPCODE_TXF_CMS_LOGICAL, 2, 0, false, false, false, true, 0,
       "m2=c0 m3=c1 m5=0 m6=si | txf_cms first 2 mlen 5 header 0 sources 3"},
      {"4: tex at SIMD8 padded to three", "gen40", 8, PAV_OPCODE_TEX_LOGICAL, 2, 0, false, false, false, false, 0,
       "m2=c0 m3=c1 m4=0.0 | tex first 1 mlen 4 header 1 sources 3"},
      {"4: tex at SIMD16 not padded", "gen40", 16, PAV_OPCODE_TEX_LOGICAL, 2, 0, false, false, false, false, 0,
       "m2=c0 m4=c1 | tex first 1 mlen 5 header 1 sources 3"},
      {"4: tex compared at SIMD8: a zero bias first", "gen40", 8, PAV_OPCODE_TEX_LOGICAL, 2, 0, true, false, false,
       false, 0, "m2=c0 m3=c1 m4=0.0 m5=0.0 m6=ref | tex first 1 mlen 6 header 1 sources 3"},
      {"4: txd of one coordinate and one gradient", "gen40", 8, PAV_OPCODE_TXD_LOGICAL, 1, 1, false, true, true,
       false, 0, "m2=c0 m4=dx0 m6=dy0 | txd first 1 mlen 7 header 1 sources 3"},
      {"4.5: txl", "gen45", 8, PAV_OPCODE_TXL_LOGICAL, 2, 0, false, true, false, false, 0,
       "m2=c0 m3=c1 m4=0.0 m5=lod | txl first 1 mlen 5 header 1 sources 3"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    lower_fixture f(r.device, r.width, ZORN_SHADER_FRAGMENT);
    // All operands are float here, even for the fetches, because mrf_layout prints no types. The
    // sampler index 3 is below 16, so it gives no reason for a header.
    tex_inputs t = make_inputs(f, r.width, PAV_TYPE_F, r.coords, r.grads, r.shadow, r.lod, r.lod2, false, r.ms,
                               false, 7, 3, false);
    const pav_scalar_reg dst = f.output(4 * r.width / 8);
    f.build([&](interp_fixture &x) {
      pav_scalar_insn *i = emit_tex(x, r.opcode, dst, t);
      i->size_written = 128 * r.width / 8;
      i->offset = r.offset;
      i->shadow_compare = r.shadow;
    });
    ASSERT_TRUE(f.lower());
    EXPECT_EQ(mrf_layout(f, t, r.width), r.layout);
  }
}

} // namespace
