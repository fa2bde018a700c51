// The logical-send lowering's driver, the math messages of generations 4 and 5, the surface
// descriptor; the URB, buffer-size, varying pull-constant and interpolator messages; the uniform
// pull constants. Every lowering runs before and after in the interpreter (its decoder of
// lowered messages reads the message tables alone), and every lowered send is emitted through
// the code generator and named by the disassembler.
#include <cstring>

#include "lower_sends_fixture.h"
#include "scalar_pass_fixture.h"

namespace {

// Marks a row whose message keeps an opcode of its own, so that expect_fields skips the
// descriptor. None of the descriptors expected below is all ones, so the value cannot hide a real
// comparison.
constexpr uint32_t NO_DESC = 0xffffffffu;

// The flag register f0.0 as a scalar source. The interpolator tests pass it as the source that
// makes the mode a run-time choice; same_results gives it its value through config.flags.
pav_scalar_reg flag0() {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_flag_reg(0, 0));
  return r;
}

// The fields of a lowered message the tables pin.
struct message_fields {
  // For opcodes other than PAV_OPCODE_VIRTUAL_SEND the sfid is not compared, and the rows below
  // put 0 there.
  unsigned opcode;
  unsigned sfid;
  uint32_t desc; // NO_DESC: not compared
  // Counted in whole registers, the header's included: a URB write with a handle, a channel mask
  // and four components has mlen 6 and header_size 2.
  unsigned mlen;
  unsigned header_size;
  // The first message register, or -1 for a message whose payload is not in message registers.
  int base_mrf;
  unsigned sources;
  bool side_effects;
  bool is_volatile;
};

// Compares a lowered message with its table row; the text in what is added to each failure. The
// null check comes first because the later comparisons read through the pointer.
void expect_fields(const pav_scalar_insn *m, const message_fields &f, const std::string &what) {
  ASSERT_NE(m, nullptr) << what;
  EXPECT_EQ(m->opcode, f.opcode) << what;
  if (f.opcode == PAV_OPCODE_VIRTUAL_SEND) {
    EXPECT_EQ(m->sfid, f.sfid) << what;
  }
  if (f.desc != NO_DESC) {
    EXPECT_EQ(m->desc, f.desc) << what;
  }
  EXPECT_EQ(m->mlen, f.mlen) << what;
  EXPECT_EQ(m->header_size, f.header_size) << what;
  EXPECT_EQ(m->base_mrf, f.base_mrf) << what;
  EXPECT_EQ(m->sources, f.sources) << what;
  EXPECT_EQ(bool(m->has_side_effects), f.side_effects) << what;
  EXPECT_EQ(bool(m->is_volatile), f.is_volatile) << what;
}

// ---- The driver --------------------------------------------------------------------------

TEST(LowerLogicalSends, NoLogicalMessageMeansNoProgressAndNoInvalidation) {
  // The program holds one plain ALU instruction and four messages this pass must pass over, so a
  // lowering that matched opcodes too widely would show up as progress.
  lower_fixture f("gen80", 8);
  const pav_scalar_reg a = f.input(1), d = f.output(1);
  f.build([&](interp_fixture &x) {
    x.emit(PAV_OPCODE_ADD, d, {a, imm_ud(3)});
    // Messages the pass leaves to others or to no one.
    x.emit(PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL, pav_bad_reg,
           {imm_ud(1), pav_bad_reg, a, a, imm_ud(1), imm_ud(32)});
    x.emit(PAV_OPCODE_UNALIGNED_OWORD_BLOCK_READ_LOGICAL, d,
           {imm_ud(1), pav_bad_reg, a, pav_bad_reg, imm_ud(1), imm_ud(32)});
    x.emit(PAV_OPCODE_REP_FB_WRITE, pav_bad_reg, {a});
    // This one belongs to pav_fs_lower_uniform_pull_constant_loads, which the LowerPullConstants
    // tests call directly.
    x.emit(PAV_OPCODE_UNIFORM_PULL_CONST, d, {imm_ud(1), pav_bad_reg, imm_ud(0), imm_ud(16)});
  });
  // The CFG is built here and not through f.lower(), so that the listing and the two analyses can
  // be taken between building it and running the pass.
  pav_backend_shader_ensure_cfg(f.after.v);
  const std::vector<std::string> lines = insn_lines(f.after.v);
  // Liveness and dominators are computed beforehand so that their cached objects exist. Without
  // this, the checks after the pass could not tell a kept analysis from one never computed.
  ASSERT_NE(pav_fs_liveness(f.after.v), nullptr);
  ASSERT_NE(pav_backend_shader_idom(f.after.v), nullptr);
  EXPECT_FALSE(pav_fs_lower_logical_sends(f.after.v));
  EXPECT_NE(f.after.v->liveness_analysis.object, nullptr);
  EXPECT_NE(f.after.v->idom_analysis.object, nullptr);
  EXPECT_EQ(insn_lines(f.after.v), lines);
}

// The counterpart of the test above. Lowering a URB read puts instructions into a block, which
// makes liveness stale, but it adds no block or edge, so the dominator tree still holds and must
// survive.
TEST(LowerLogicalSends, ProgressDropsTheInstructionAnalysesAndKeepsTheDominators) {
  lower_fixture f("gen80", 8);
  const pav_scalar_reg h = f.input(1), d = f.output(2);
  f.build([&](interp_fixture &x) {
    x.emit(PAV_OPCODE_URB_READ_LOGICAL, d, {h, pav_bad_reg});
  });
  pav_backend_shader_ensure_cfg(f.after.v);
  ASSERT_NE(pav_fs_liveness(f.after.v), nullptr);
  ASSERT_NE(pav_backend_shader_idom(f.after.v), nullptr);
  EXPECT_TRUE(pav_fs_lower_logical_sends(f.after.v));
  EXPECT_EQ(f.after.v->liveness_analysis.object, nullptr);
  EXPECT_NE(f.after.v->idom_analysis.object, nullptr);
  // The second run finds a PAV_OPCODE_VIRTUAL_SEND in place of the logical read, so it must report
  // no progress; a caller that repeats the pass until nothing changes depends on that.
  EXPECT_FALSE(pav_fs_lower_logical_sends(f.after.v)) << "a lowered message is lowered again";
}

// Every instruction a lowering puts in front of its message carries the message's annotation
// and IR instruction (the framebuffer write's own annotated copies aside, in LowerFbWrite).
TEST(LowerLogicalSends, HelpersCarryTheAnnotationAndTheIrInstruction) {
  // Only compared, not read through, by this test: the address of a function serves as a distinct
  // non-null value that a helper can have only by copying it from its message.
  static const nir_insn *const ir = reinterpret_cast<const nir_insn *>(&flag0);
  lower_fixture f("gen80", 16);
  const pav_scalar_reg h = f.input(1), pso = f.input(1), mask = f.input(1), data = f.input(4);
  const pav_scalar_reg surface = f.input(1), offsets = f.input(2), bits = f.input(1);
  const pav_scalar_reg d = f.output(8), bary = f.output(4);
  f.build([&](interp_fixture &x) {
    auto tag = [&](pav_scalar_insn *i) {
      i->annotation = "the message";
      i->annotation_ir = ir;
    };
    // The program is SIMD16 but the URB write is emitted with width 8, the width of the SIMD8 URB
    // messages.
    tag(x.emit(PAV_OPCODE_URB_WRITE_LOGICAL, pav_bad_reg, {h, pso, mask, data, imm_ud(4)}, 8));
    tag(x.emit(PAV_OPCODE_VARYING_PULL_CONST_LOGICAL, d, {surface, pav_bad_reg, offsets, pav_bad_reg}));
    // With the bits in a register and the mode in a flag, this message needs two predicated
    // helpers, which is the longest form of the interpolator lowering.
    tag(x.emit(PAV_OPCODE_INTERP_SAMPLE, bary, {pav_bad_reg, bits, flag0()}));
    tag(x.emit(PAV_OPCODE_GET_BUFFER_SIZE, d, {surface, pav_bad_reg, offsets}, 8));
  });
  ASSERT_TRUE(f.lower());
  // Counts what is not a send. The four messages give 1 for the URB write, 2 for the pull
  // constant, 2 for the interpolator and 1 for the buffer size, 6 in all.
  unsigned helpers = 0;
  for (pav_scalar_insn *i : f.insns()) {
    EXPECT_STREQ(i->annotation, "the message") << dump_line(f.after.v, i);
    EXPECT_EQ(i->annotation_ir, ir) << dump_line(f.after.v, i);
    helpers += i->opcode != PAV_OPCODE_VIRTUAL_SEND;
  }
  // The URB payload, the offsets copy and its descriptor mask, the two predicated mode moves,
  // the buffer-size descriptor mask.
  EXPECT_EQ(helpers, 6u);
}

TEST(LowerLogicalSends, SurfaceDescriptorFromAnImmediateOrARegister) {
  lower_fixture f("gen80", 16);
  const pav_scalar_reg surface = f.input(1), lod = f.input(2), d = f.output(4);
  f.build([&](interp_fixture &x) {
    // Only the low eight bits of the surface index fit the descriptor: 0x1234 becomes 0x34, and
    // 0x2a000 | 0x34 gives 0x2a034. The high byte is there to show that it is cut off.
    x.emit(PAV_OPCODE_GET_BUFFER_SIZE, d, {imm_ud(0x1234), pav_bad_reg, lod}, 8);
    // The same query with its surface in a register and in channel group 8, so that the helper's
    // group can be told from the default 0.
    x.emit(PAV_OPCODE_GET_BUFFER_SIZE, d, {surface, pav_bad_reg, lod}, 8, 8);
  });
  ASSERT_TRUE(f.lower());
  const pav_scalar_insn *a = f.find(PAV_OPCODE_VIRTUAL_SEND, 0);
  const pav_scalar_insn *b = f.find(PAV_OPCODE_VIRTUAL_SEND, 1);
  EXPECT_EQ(a->desc, 0x2a000u | 0x34u);
  EXPECT_EQ(a->src[0].hw.file, PAV_IMMEDIATE_VALUE);
  // With the index already in desc there is nothing to add at run time, so the descriptor operand
  // is an immediate zero.
  EXPECT_EQ(a->src[0].hw.ud, 0u);
  // The index is not known here, so desc holds the constant part alone and the masked register in
  // source 0 supplies the low bits.
  EXPECT_EQ(b->desc, 0x2a000u);
  const pav_scalar_insn *mask = f.find(PAV_OPCODE_AND);
  ASSERT_NE(mask, nullptr);
  // The descriptor is one value for the whole message, so one channel computes it. It must ignore
  // the execution mask, or a disabled first channel would leave the register unwritten and the
  // send with a stale descriptor.
  EXPECT_EQ(mask->exec_size, 1u);
  EXPECT_TRUE(mask->no_mask);
  EXPECT_EQ(mask->group, 8u);
  EXPECT_EQ(mask->src[1].hw.ud, 0xffu);
  EXPECT_EQ(b->src[0].hw.file, PAV_VGRF);
  EXPECT_EQ(b->src[0].hw.nr, mask->dst.hw.nr);
  // Stride 0 reads the same single element for every channel, matching the one dword that the AND
  // wrote.
  EXPECT_EQ(b->src[0].stride, 0u);
}

// Generations 4 and 5 send math to the math unit with operands in message registers.
TEST(LowerLogicalSends, MathMessagesOfGenerations4And5) {
  struct row {
    const char *device;
    unsigned opcode;
    unsigned width;
    // A non-zero length put on the instruction before the pass marks a message that is set up
    // already; the pass must leave it alone.
    unsigned preset_mlen;
    bool progress;
    unsigned kept;      // source kept as source 0 (two-operand math)
    // The length expected after lowering is operands times registers per operand: POW at SIMD8 is
    // 2 times 1, RCP at SIMD16 is 1 times 2, SQRT at SIMD8 is 1.
    unsigned mlen;
  } rows[] = {
      {"gen50", PAV_OPCODE_POW, 8, 0, true, 0, 2},
      {"gen50", PAV_OPCODE_INT_QUOT, 8, 0, true, 1, 2},
      {"gen40", PAV_OPCODE_INT_REM, 8, 0, true, 1, 2},
      {"gen45", PAV_OPCODE_RCP, 16, 0, true, 0, 2},
      {"gen50", PAV_OPCODE_SQRT, 8, 0, true, 0, 1},
      {"gen50", PAV_OPCODE_POW, 8, 2, false, 0, 2},   // set up already
      {"gen60", PAV_OPCODE_POW, 8, 0, false, 0, 0},   // math instructions from 6 on
      {"gen60", PAV_OPCODE_INT_QUOT, 8, 0, false, 0, 0},
  };
  for (const row &r : rows) {
    lower_fixture f(r.device, r.width);
    SCOPED_TRACE(std::string(r.device) + " " + pav_opcode_name(&f.after.compiler->isa, r.opcode));
    // The operand count and the type are chosen apart: POW takes two floats, RCP and SQRT one
    // float, and the integer quotient and remainder two signed integers.
    const bool two = r.opcode == PAV_OPCODE_POW || r.opcode == PAV_OPCODE_INT_QUOT ||
                     r.opcode == PAV_OPCODE_INT_REM;
    const unsigned type = r.opcode == PAV_OPCODE_POW || r.opcode == PAV_OPCODE_RCP ||
                                  r.opcode == PAV_OPCODE_SQRT
                              ? PAV_TYPE_F
                              : PAV_TYPE_D;
    const pav_scalar_reg a = f.input(r.width / 8, type);
    const pav_scalar_reg b = f.input(r.width / 8, type);
    const pav_scalar_reg d = f.output(r.width / 8, type);
    // Positive finite operands and non-zero divisors.
    for (uint32_t nr : {a.hw.nr, b.hw.nr}) {
      // Replaces the random bytes of input(), which could hold a NaN, an infinity or a zero
      // divisor. The dword at byte 28, for example, becomes 1 + 28/8 = 4.5 as a float or 28 + 3 =
      // 31 as an integer.
      auto &bytes = f.config.vgrf_init[nr];
      for (size_t k = 0; k < bytes.size(); k += 4) {
        const uint32_t v = type == PAV_TYPE_F ? fbits(1.0f + float(k % 97) / 8) : uint32_t(k % 89 + 3);
        memcpy(&bytes[k], &v, 4);
      }
    }
    f.build([&](interp_fixture &x) {
      pav_scalar_insn *m = two ? x.emit(r.opcode, d, {a, b}) : x.emit(r.opcode, d, {a});
      m->mlen = uint8_t(r.preset_mlen);
      if (r.preset_mlen) {
        m->base_mrf = 2;
      }
    });
    // The comma operator builds the CFG before the listing is taken, so the comparison below sees
    // just what the pass itself changed.
    const std::vector<std::string> lines_before = (pav_backend_shader_ensure_cfg(f.after.v), insn_lines(f.after.v));
    EXPECT_EQ(f.lower(), r.progress);
    // Math keeps its opcode when lowered and does not turn into a virtual send, so the same search
    // works for rows with and without progress.
    const pav_scalar_insn *m = f.find(r.opcode);
    ASSERT_NE(m, nullptr);
    if (!r.progress) {
      EXPECT_EQ(insn_lines(f.after.v), lines_before);
      continue;
    }
    // The message starts at m2. With two SIMD8 operands the second goes by MOV to m3, which leaves
    // m2 to the operand kept as source 0.
    EXPECT_EQ(m->base_mrf, 2);
    EXPECT_EQ(m->mlen, r.mlen);
    if (two) {
      ASSERT_EQ(m->sources, 1u);
      // POW keeps its first operand and moves the second. The integer divisions do the reverse:
      // source 1, the divisor, stays and the dividend goes to m3.
      EXPECT_EQ(m->src[0].hw.nr, (r.kept ? b : a).hw.nr);
      const pav_scalar_insn *mov = f.find(PAV_OPCODE_MOV);
      ASSERT_NE(mov, nullptr);
      EXPECT_EQ(mov->dst.hw.file, PAV_MESSAGE_REGISTER_FILE);
      EXPECT_EQ(mov->dst.hw.nr, 3u);
      EXPECT_EQ(mov->dst.hw.type, type);
      EXPECT_EQ(mov->src[0].hw.nr, (r.kept ? a : b).hw.nr);
      EXPECT_EQ(mov->exec_size, r.width);
    } else {
      // A single operand stays as source 0, so no copy into the message registers is expected,
      // even at SIMD16 where the message is two registers long.
      EXPECT_EQ(f.find(PAV_OPCODE_MOV), nullptr);
    }
    EXPECT_TRUE(f.same_results());
  }
}

// ---- URB, buffer size, varying pull constants, interpolator -------------------------------

TEST(LowerUrbInterp, UrbReadsAndWritesRunTheSame) {
  struct row {
    const char *device;
    bool write, per_slot, mask;
    unsigned components, offset;
    // The offset begins at bit 4 on gen80 and at bit 3 on generation 7: a write at offset 2 gives
    // 0x27 on the first and 0x17 on the second. Per-slot offsets add 0x20000 on gen80 and 0x10000
    // on gen75, and a channel mask adds 0x8000 on gen80.
    uint32_t desc;
    // The header counts the registers before the data: the handles, then one each for per-slot
    // offsets and channel mask if present. A write of three components with both has header 3 and
    // mlen 3 + 3 = 6; a read has no data, so both numbers agree.
    unsigned mlen, header;
    bool run; // the decoder reads the payload as the descriptor says
  } rows[] = {
      {"gen80", false, false, false, 4, 3, 0x38, 1, 1, true},
      {"gen80", false, true, false, 2, 3, 0x20038, 2, 2, true},
      {"gen75", false, true, false, 8, 5, 0x10028, 2, 2, true},
      {"gen70", false, false, false, 1, 0x7ff, 0x3ff8, 1, 1, true},
      {"gen80", true, false, true, 4, 2, 0x27 | 0x8000, 6, 2, true},
      {"gen80", true, true, true, 3, 1, 0x17 | 0x20000 | 0x8000, 6, 3, true},
      {"gen80", true, true, false, 8, 0, 0x20007, 10, 2, true},
      {"gen80", true, false, false, 1, 9, 0x97, 2, 1, true},
      {"gen75", true, true, false, 4, 2, 0x10017, 6, 2, true},
      {"gen70", true, false, false, 2, 4, 0x27, 3, 1, true},
      // Generation 7: the mask is in the payload, with no descriptor bit to say so.
      {"gen70", true, false, true, 4, 2, 0x17, 6, 2, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + (r.write ? " write" : " read") +
                 (r.per_slot ? " per-slot" : "") + (r.mask ? " mask" : "") + " offset " +
                 std::to_string(r.offset));
    lower_fixture f(r.device, 8, ZORN_SHADER_VERTEX);
    const pav_scalar_reg h = f.input(1), pso = f.input(1), mask = f.input(1);
    const pav_scalar_reg data = f.input(r.components);
    const pav_scalar_reg d = f.output(r.components);
    // Handles 0 to 7, per-slot offsets 0 to 3, channel masks with some components enabled.
    for (unsigned c = 0; c < 8; c++) {
      // The mask values start at bit 16. Channel 0 gets 0xff there and channel 1 gets 0x1fe, whose
      // lowest bit is clear, so the channels do not all write the same components.
      const uint32_t hv = c, pv = c % 4, mv = (0x5au << 16) | (0xffu << (16 + c % 3));
      memcpy(&f.config.vgrf_init[h.hw.nr][4 * c], &hv, 4);
      memcpy(&f.config.vgrf_init[pso.hw.nr][4 * c], &pv, 4);
      memcpy(&f.config.vgrf_init[mask.hw.nr][4 * c], &mv, 4);
      // The offset counts units of four dwords. The 64 dwords beyond it leave room for eight
      // components and the per-slot offsets, even at offset 0x7ff.
      std::vector<uint32_t> entry(r.offset * 4 + 64);
      // At a given position each handle's entry holds a different value, so a read through the
      // wrong handle changes the result.
      for (size_t k = 0; k < entry.size(); k++)
        entry[k] = uint32_t(c * 1000 + k);
      f.config.urb_init[c] = entry;
    }
    f.config.urb_entry_dwords = r.offset * 4 + 64;
    f.build([&](interp_fixture &x) {
      pav_scalar_insn *m =
          r.write ? x.emit(PAV_OPCODE_URB_WRITE_LOGICAL, pav_bad_reg,
                           {h, r.per_slot ? pso : pav_bad_reg, r.mask ? mask : pav_bad_reg, data,
                            imm_ud(r.components)})
                  : x.emit(PAV_OPCODE_URB_READ_LOGICAL, d, {h, r.per_slot ? pso : pav_bad_reg});
      // The constant offset is a field of the instruction and not a source; the pass has to move
      // it into the descriptor.
      m->offset = r.offset;
      // A read returns one 32-byte register per component at SIMD8. A write has no destination, so
      // its size is left as it is.
      if (!r.write)
        m->size_written = 32 * r.components;
    });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    // A write must count as a side effect, or it could be removed as dead, having no destination.
    // A read is volatile instead, since the entry's contents can change between two reads.
    expect_fields(m, {PAV_OPCODE_VIRTUAL_SEND, 6, r.desc, r.mlen, r.header, -1, 2, r.write, !r.write},
                  "");
    const pav_scalar_insn *load = f.find(PAV_OPCODE_LOAD_PAYLOAD);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->header_size, r.header);
    if (r.write) {
      EXPECT_TRUE(pav_reg_is_null_arf(m->dst.hw));
      // The payload covers the full message, header included, at 32 bytes a register.
      EXPECT_EQ(load->size_written, 32u * r.mlen);
    }
    // The SIMD8 URB messages exist from generation 8 on: the validator refuses them before
    // (the scalar vertex stages run on generation 8 only).
    if (f.after.devinfo.ver >= 8) {
      const std::string listing = lowered_listing(r.device, m);
      EXPECT_NE(listing.find(r.write ? "SIMD8 write" : "SIMD8 read"), std::string::npos) << listing;
    }
    if (r.run) {
      EXPECT_TRUE(f.same_results());
      // Mask 0xa5 leaves channels 0, 2, 5 and 7 enabled. The other channels must stay unwritten,
      // in the registers and in the URB alike.
      EXPECT_TRUE(f.same_results(0xa5));
    }
  }
}

TEST(LowerUrbInterp, BufferSizeQueries) {
  struct row {
    const char *device;
    unsigned width;
    // The descriptor without its surface index, which the check below adds as | 3. It differs
    // between generations, with separate values for gen45 and gen40.
    uint32_t base;
  } rows[] = {{"gen80", 8, 0x2a000},  {"gen80", 16, 0x2a000}, {"gen75", 8, 0x2a000},
              {"gen70", 8, 0x2a000},  {"gen60", 8, 0x1a000},  {"gen50", 16, 0x1a000},
              {"gen45", 8, 0xa000},   {"gen40", 8, 0xb000}};
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " SIMD" + std::to_string(r.width));
    lower_fixture f(r.device, r.width);
    f.memory.ssbos.push_back({0, 3, 0, std::vector<uint8_t>(1234)});
    const pav_scalar_reg lod = f.input(r.width / 8), d = f.output(4 * r.width / 8);
    f.build([&](interp_fixture &x) {
      // The answer has four components: 128 bytes at SIMD8 and 256 at SIMD16.
      x.emit(PAV_OPCODE_GET_BUFFER_SIZE, d, {imm_ud(3), pav_bad_reg, lod})->size_written =
          4 * 32 * r.width / 8;
    });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    expect_fields(m, {PAV_OPCODE_VIRTUAL_SEND, 2, r.base | 3, r.width / 8, 0, -1, 2, false, false}, "");
    EXPECT_EQ(m->dst.hw.type, PAV_TYPE_UW);
    EXPECT_EQ(m->dst.hw.nr, d.hw.nr);
    EXPECT_EQ(m->src[1].hw.nr, lod.hw.nr) << "the level is the payload itself";
    // The disassembler names sampler messages from generation 5 on.
    const std::string listing = lowered_listing(r.device, m);
    if (f.after.devinfo.ver >= 5) {
      EXPECT_NE(listing.find("resinfo"), std::string::npos) << listing;
    }
    // SIMD mode 1 answers eight channels: only the SIMD8 queries compare whole.
    if (r.width == 8) {
      EXPECT_TRUE(f.same_results());
      // The first dword of the answer is the buffer's size in bytes, the 1234 given above.
      // last_after is set by the same_results call just before, and only when that call succeeds.
      EXPECT_EQ(dword(f.last_after, d.hw.nr, 0), 1234u);
    }
  }
}

TEST(LowerUrbInterp, VaryingPullConstants) {
  struct row {
    const char *device;
    unsigned width;
    bool register_surface;
  } rows[] = {{"gen80", 8, false}, {"gen80", 16, true}, {"gen75", 16, false},
              {"gen70", 8, true},  {"gen60", 8, false}, {"gen60", 16, false},
              {"gen50", 8, false}, {"gen45", 16, false}};
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " SIMD" + std::to_string(r.width) +
                 (r.register_surface ? " register surface" : ""));
    lower_fixture f(r.device, r.width);
    std::vector<uint8_t> ubo(512);
    for (size_t k = 0; k < ubo.size(); k++)
      ubo[k] = uint8_t(k * 7 + 1);
    f.memory.ubos.push_back({0, 6, 0, ubo});
    const pav_scalar_reg surface = f.input(1), offsets = f.input(r.width / 8);
    const pav_scalar_reg d = f.output(4 * r.width / 8);
    for (unsigned c = 0; c < 8; c++) {
      // The index is repeated in all eight dwords of the register, so it does not matter which
      // channel the descriptor is taken from.
      const uint32_t s = 6;
      memcpy(&f.config.vgrf_init[surface.hw.nr][4 * c], &s, 4);
    }
    for (unsigned c = 0; c < r.width; c++) {
      // The offsets are multiples of four, differ between channels and stay below 480: channel 9
      // gets 468 and channel 10 gets 520 - 480 = 40. Sixteen bytes from any of them still lie
      // within the 512-byte buffer.
      const uint32_t o = (c * 52) % 480;
      memcpy(&f.config.vgrf_init[offsets.hw.nr][4 * c], &o, 4);
    }
    f.build([&](interp_fixture &x) {
      x.emit(PAV_OPCODE_VARYING_PULL_CONST_LOGICAL, d,
             {r.register_surface ? surface : imm_ud(6), pav_bad_reg, offsets, pav_bad_reg})
          ->size_written = 4 * 32 * r.width / 8;
    });
    ASSERT_TRUE(f.lower());
    const korva_device_info &dev = f.after.devinfo;
    if (dev.ver >= 7) {
      // The SIMD mode is part of the descriptor, hence two bases. An immediate surface 6 is added
      // to the base; a register surface is left out of it.
      const uint32_t base = r.width > 8 ? 0x47000 : 0x27000;
      const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
      expect_fields(m, {PAV_OPCODE_VIRTUAL_SEND, 2, r.register_surface ? base : base | 6,
                        r.width / 8, 0, -1, 3, false, false}, "");
      // Source 2 still names the original offsets register.
      EXPECT_EQ(m->src[2].hw.nr, offsets.hw.nr);
      // A register surface goes into an indirect descriptor, which the listing cannot name.
      const std::string listing = lowered_listing(r.device, m);
      if (!r.register_surface) {
        EXPECT_NE(listing.find(" ld "), std::string::npos) << listing;
      }
    } else {
      // Before generation 7 the message is built in message registers, from m16 on generation 6
      // and from m13 before it. The header takes the first and the offsets follow, so SIMD16 on
      // gen45 uses m13 to m15, mlen 3.
      const unsigned first = dev.ver == 6 ? 16 : 13;
      const pav_scalar_insn *m = f.find(PAV_OPCODE_VARYING_PULL_CONST_GFX4);
      expect_fields(m, {PAV_OPCODE_VARYING_PULL_CONST_GFX4, 0, NO_DESC, r.width / 8 + 1, 1,
                        int(first), 1, false, false}, "");
      const pav_scalar_insn *mov = f.find(PAV_OPCODE_MOV);
      ASSERT_NE(mov, nullptr);
      EXPECT_EQ(mov->dst.hw.file, PAV_MESSAGE_REGISTER_FILE);
      EXPECT_EQ(mov->dst.hw.nr, first + 1);
      EXPECT_EQ(mov->exec_size, r.width);
      // The generator builds the sampler message from the message registers.
      const std::string listing = lowered_listing(r.device, m);
      if (dev.ver >= 5) {
        EXPECT_NE(listing.find(" ld "), std::string::npos) << listing;
      }
    }
    EXPECT_TRUE(f.same_results());
    // Mask 0x3c enables channels 2 to 5 only, so in the SIMD16 rows the whole upper half is off.
    EXPECT_TRUE(f.same_results(0x3c));
  }
}

TEST(LowerUrbInterp, InterpolatorMessages) {
  struct row {
    const char *name;
    unsigned opcode;
    // The program's width, the message's own width and its channel group. A SIMD16 message in
    // group 16 of a SIMD32 program is the second half of the dispatch.
    unsigned dispatch, width, group;
    bool imm_bits, dynamic, noperspective;
    // Across the rows SIMD16 adds 0x10000, group 16 adds 0x800 and noperspective adds 0x4000. The
    // run-time rows lack the 0x1000 of a sample message, because that bit is chosen by the flag
    // and arrives through the descriptor register.
    uint32_t desc;
    // Per-slot offsets are two components, so 2 registers at SIMD8 and 4 at SIMD16. The other
    // messages have no data of their own, yet a send needs a payload, so they pass one fixed
    // register.
    unsigned mlen;
  } rows[] = {
      {"sample at SIMD8", PAV_OPCODE_INTERP_SAMPLE, 8, 8, 0, true, false, false, 0x1000, 1},
      {"shared offset at SIMD16", PAV_OPCODE_INTERP_SHARED_OFFSET, 16, 16, 0, true, false, false,
       0x10000, 1},
      {"sample in group 16", PAV_OPCODE_INTERP_SAMPLE, 32, 16, 16, true, false, false,
       0x1000 | 0x10000 | 0x800, 1},
      {"per-slot offsets at SIMD8", PAV_OPCODE_INTERP_PER_SLOT_OFFSET, 8, 8, 0, true, false, true,
       0x3000 | 0x4000, 2},
      {"per-slot offsets at SIMD16", PAV_OPCODE_INTERP_PER_SLOT_OFFSET, 16, 16, 0, false, false,
       false, 0x13000, 4},
      {"sample, register bits", PAV_OPCODE_INTERP_SAMPLE, 16, 16, 0, false, false, true,
       0x1000 | 0x10000 | 0x4000, 1},
      {"run-time mode, immediate bits", PAV_OPCODE_INTERP_SAMPLE, 16, 16, 0, true, true, false,
       0x10000, 1},
      {"run-time mode, register bits", PAV_OPCODE_INTERP_SAMPLE, 16, 8, 8, false, true, false, 0,
       1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    lower_fixture f("gen80", r.dispatch);
    const pav_scalar_reg offsets = f.input(2 * r.width / 8), bits = f.input(1);
    const pav_scalar_reg d = f.output(2 * r.width / 8);
    for (unsigned c = 0; c < 8; c++) {
      const uint32_t v = 0x50;
      memcpy(&f.config.vgrf_init[bits.hw.nr][4 * c], &v, 4);
    }
    f.build([&](interp_fixture &x) {
      pav_scalar_insn *m = x.emit(r.opcode, d,
                                  {r.opcode == PAV_OPCODE_INTERP_PER_SLOT_OFFSET ? offsets : pav_bad_reg,
                                   r.imm_bits ? imm_ud(0x50) : bits, r.dynamic ? flag0() : pav_bad_reg},
                                  r.width, r.group);
      m->interp_noperspective = r.noperspective;
      // Two barycentric components per channel, 64 bytes at SIMD8 and 128 at SIMD16.
      m->size_written = 2 * 32 * r.width / 8;
    });
    ASSERT_TRUE(f.lower());
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    expect_fields(m, {PAV_OPCODE_VIRTUAL_SEND, 11, r.desc, r.mlen, 0, -1, 2, false, false}, "");
    if (r.opcode == PAV_OPCODE_INTERP_PER_SLOT_OFFSET)
      EXPECT_EQ(m->src[1].hw.nr, offsets.hw.nr);
    else
      EXPECT_EQ(m->src[1].hw.file, PAV_GENERAL_REGISTER_FILE);
    EXPECT_EQ(m->src[0].stride, 0u);
    if (r.dynamic) {
      // Two predicated instructions of eight channels, normal then inverted.
      const unsigned op = r.imm_bits ? PAV_OPCODE_MOV : PAV_OPCODE_OR;
      // The predicated pair: under the flag the descriptor register gets the sample form,
      // otherwise the alternative. Exactly one of the two must take effect for a channel.
      const pav_scalar_insn *on = f.find(op, 0), *off = f.find(op, 1);
      ASSERT_NE(on, nullptr);
      ASSERT_NE(off, nullptr);
      EXPECT_EQ(on->exec_size, 8u);
      EXPECT_TRUE(on->no_mask && off->no_mask);
      EXPECT_EQ(on->group, r.width >= 8 ? r.group : 0u);
      EXPECT_EQ(on->predicate, PAV_PREDICATE_NORMAL);
      EXPECT_FALSE(on->predicate_inverse);
      EXPECT_TRUE(off->predicate_inverse);
      // With immediate bits the constant is folded, 0x1000 | 0x50 = 0x1050, and a MOV is enough.
      // With register bits 0x1000 is ORed in at run time.
      EXPECT_EQ(r.imm_bits ? on->src[0].hw.ud : on->src[1].hw.ud, r.imm_bits ? 0x1050u : 0x1000u);
      EXPECT_EQ(m->src[0].hw.nr, on->dst.hw.nr);
      // Per-sample and per-pixel dispatches.
      for (uint8_t flags : {0x00, 0xff}) {
        // Runs with the flag all clear and then all set, so both instructions of the pair get to
        // supply the descriptor. The flags stay set for the partial-mask run after the loop.
        memset(f.config.flags, flags, sizeof(f.config.flags));
        EXPECT_TRUE(f.same_results());
      }
    } else {
      EXPECT_TRUE(f.same_results());
    }
    // The mask has bits in each byte, so the messages in groups 8 and 16 also run with some
    // channels on and some off: group 8 sees 0x0f and group 16 sees 0x5a5a.
    EXPECT_TRUE(f.same_results(0x5a5a0f0fu));
    const std::string listing = lowered_listing("gen80", m);
    EXPECT_NE(listing.find("pixel interp"), std::string::npos) << listing;
  }
}

// ---- Uniform pull constants ----------------------------------------------------------------

TEST(LowerPullConstants, ConstantBlockReads) {
  struct row {
    const char *device;
    unsigned width;
    uint32_t offset, size;
    bool register_surface;
    // The block size is coded from bit 8 up: 16 bytes give 0, 32 give 2, 64 give 3 and 128 give 4.
    // An immediate surface adds its index 5; a register surface adds nothing.
    uint32_t desc;
    const char *block; // the disassembler's block size
  } rows[] = {
      {"gen80", 8, 64, 32, false, 0x200 | 5, "2"},  {"gen80", 16, 128, 128, false, 0x400 | 5, "8"},
      {"gen80", 8, 16, 16, false, 0x000 | 5, "1-low"}, {"gen75", 16, 0, 64, true, 0x300, "4"},
      {"gen70", 8, 48, 16, true, 0x000, "1-low"},    {"gen70", 16, 256, 64, false, 0x300 | 5, "4"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " offset " + std::to_string(r.offset) + " size " +
                 std::to_string(r.size));
    lower_fixture f(r.device, r.width);
    std::vector<uint8_t> ubo(512);
    for (size_t k = 0; k < ubo.size(); k++)
      ubo[k] = uint8_t(k * 13 + 5);
    f.memory.ubos.push_back({0, 5, 0, ubo});
    const pav_scalar_reg surface = f.input(1), d = f.output(4);
    for (unsigned c = 0; c < 8; c++) {
      const uint32_t s = 5;
      memcpy(&f.config.vgrf_init[surface.hw.nr][4 * c], &s, 4);
    }
    f.build([&](interp_fixture &x) {
      x.emit(PAV_OPCODE_UNIFORM_PULL_CONST, d,
             {r.register_surface ? surface : imm_ud(5), pav_bad_reg, imm_ud(r.offset), imm_ud(r.size)})
          ->size_written = r.size < 32 ? 32 : r.size;
    });
    // This pass is not the one f.lower() runs, so the CFG has to be built by hand before it.
    pav_backend_shader_ensure_cfg(f.after.v);
    ASSERT_TRUE(pav_fs_lower_uniform_pull_constant_loads(f.after.v));
    EXPECT_FALSE(pav_fs_lower_uniform_pull_constant_loads(f.after.v));
    const pav_scalar_insn *m = f.find(PAV_OPCODE_VIRTUAL_SEND);
    // The payload is the header alone, since the offset travels inside it: mlen and header_size
    // are both 1.
    expect_fields(m, {PAV_OPCODE_VIRTUAL_SEND, 9, r.desc, 1, 1, -1, 2, false, false}, "");
    // The header: g0, then the offset in 16-byte units in dword 2.
    const pav_scalar_insn *copy = f.find(PAV_OPCODE_MOV, 0), *units = f.find(PAV_OPCODE_MOV, 1);
    ASSERT_NE(units, nullptr);
    // The copy of g0 fills all eight dwords whatever the channel enables, and the offset is
    // written over one of them afterwards, so the order of the two moves matters. For offset 64
    // that dword becomes 64 / 16 = 4.
    EXPECT_EQ(copy->exec_size, 8u);
    EXPECT_TRUE(copy->no_mask);
    EXPECT_EQ(copy->src[0].hw.file, PAV_GENERAL_REGISTER_FILE);
    EXPECT_EQ(units->exec_size, 1u);
    EXPECT_EQ(units->src[0].hw.ud, r.offset / 16);
    // Byte 8 of the register is dword 2.
    EXPECT_EQ(units->dst.offset, 8u);
    EXPECT_EQ(m->src[1].hw.nr, copy->dst.hw.nr);
    const pav_scalar_insn *mask = f.find(PAV_OPCODE_AND);
    // The masking AND exists only for a register surface; an immediate index is folded into desc.
    EXPECT_EQ(mask != nullptr, r.register_surface);
    if (mask) {
      EXPECT_EQ(mask->exec_size, 1u);
      EXPECT_EQ(mask->src[1].hw.ud, 0xffu);
    }
    EXPECT_TRUE(f.same_results());
    // The listing gives the block's message-control code, which the disassembler's oword
    // table names.
    const std::string listing = lowered_listing(r.device, m);
    if (!r.register_surface) {
      // For example, descriptor 0x205 gives code 2, the entry named "2" for a block of two 16-byte
      // units. The bound is asserted before the code indexes the name table.
      const unsigned code = (r.desc >> 8) & 7;
      EXPECT_NE(listing.find("msg_ctrl " + std::to_string(code) + ", msg_type 0,"), std::string::npos)
          << listing;
      ASSERT_LT(code, pav_disasm_msg_names.owords.count);
      EXPECT_STREQ(pav_disasm_msg_names.owords.names[code], r.block);
    }
  }
}

TEST(LowerPullConstants, MessageRegistersBeforeGeneration7) {
  // The constant read uses one message register, m17 on generation 6 and m14 before it, each one
  // above the first register of the varying pull on the same generation.
  for (const auto &[device, first] : {std::pair{"gen60", 17}, {"gen50", 14}, {"gen40", 14}}) {
    SCOPED_TRACE(device);
    lower_fixture f(device, 8);
    f.memory.ubos.push_back({0, 5, 0, std::vector<uint8_t>(256, 9)});
    const pav_scalar_reg d = f.output(2);
    f.build([&](interp_fixture &x) {
      x.emit(PAV_OPCODE_UNIFORM_PULL_CONST, d, {imm_ud(5), pav_bad_reg, imm_ud(64), imm_ud(64)})
          ->size_written = 64;
    });
    pav_backend_shader_ensure_cfg(f.after.v);
    ASSERT_NE(pav_fs_liveness(f.after.v), nullptr);
    ASSERT_TRUE(pav_fs_lower_uniform_pull_constant_loads(f.after.v));
    // The pass only fills in fields of the existing instruction here, but that too counts as
    // progress and must drop liveness.
    EXPECT_EQ(f.after.v->liveness_analysis.object, nullptr);
    // The opcode is unchanged after lowering, so the opcode alone cannot tell the pass that this
    // message is done; it must still report no progress the second time.
    EXPECT_FALSE(pav_fs_lower_uniform_pull_constant_loads(f.after.v));
    const pav_scalar_insn *m = f.find(PAV_OPCODE_UNIFORM_PULL_CONST);
    expect_fields(m, {PAV_OPCODE_UNIFORM_PULL_CONST, 0, NO_DESC, 1, 0, first, 4, false, false}, "");
    // No header or copy is added by the pass: the instruction keeps its four sources and stays the
    // only one in the program.
    EXPECT_EQ(f.insns().size(), 1u);
    EXPECT_TRUE(f.same_results());
    // The generator builds an oword block read from the registers chosen.
    const std::string listing = lowered_listing(device, m);
    EXPECT_NE(listing.find(f.after.devinfo.ver < 6 ? "OWord Block Read" : "msg_type 0,"),
              std::string::npos)
        << listing;
  }
}

TEST(LowerPullConstants, NoPullMeansNoProgressAndNoInvalidation) {
  lower_fixture f("gen80", 8);
  const pav_scalar_reg a = f.input(1), d = f.output(1);
  f.build([&](interp_fixture &x) { x.emit(PAV_OPCODE_ADD, d, {a, a}); });
  // As in the driver's test, liveness is computed first so that its survival can be seen.
  pav_backend_shader_ensure_cfg(f.after.v);
  ASSERT_NE(pav_fs_liveness(f.after.v), nullptr);
  EXPECT_FALSE(pav_fs_lower_uniform_pull_constant_loads(f.after.v));
  EXPECT_NE(f.after.v->liveness_analysis.object, nullptr);
}

TEST(LowerPullConstantsDeathTest, OtherBlockSizesAreAnInternalError) {
  // Sizes below, between and above the accepted 16, 32, 64 and 128; zero must be refused as well.
  for (uint32_t size : {0u, 8u, 48u, 256u}) {
    // The statement runs in a child process, so the fixture is built inside it. The text must
    // appear in the child's error output, which ties the death to the size check and not to some
    // other failure.
    EXPECT_DEATH(
        {
          lower_fixture f("gen80", 8);
          const pav_scalar_reg d = f.output(4);
          f.build([&](interp_fixture &x) {
            x.emit(PAV_OPCODE_UNIFORM_PULL_CONST, d, {imm_ud(5), pav_bad_reg, imm_ud(0), imm_ud(size)});
          });
          pav_backend_shader_ensure_cfg(f.after.v);
          pav_fs_lower_uniform_pull_constant_loads(f.after.v);
        },
        "uniform pull-constant block of");
  }
}

} // namespace
